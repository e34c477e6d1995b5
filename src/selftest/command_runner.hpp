#pragma once
// The self-test's one way of running a command: a child with a cleaned environment, its two output
// streams read whole, a time limit that ends the child's whole process tree. It never prints and
// never writes files; the steps decide what passes.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace vornix::selftest {

struct CommandOutcome {
  bool ok = false;     // the child ended by itself with exit code 0
  std::string output;  // its standard output and standard error, or the runner's failure text
};

// Names copied from the self-test's own environment (when set and valid UTF-8), in this order:
// the user's identity, locale and time zone, and the network settings a proxied machine needs
// (node trusts an inspecting proxy's certificate only through NODE_EXTRA_CA_CERTS).
extern const std::vector<std::string> kKeptEnvNames;

// The child's whole environment: the kept names from `own`, then `extra` set over them, then CI=1.
platform::EnvPairs selftest_child_env(const platform::EnvPairs& own, const platform::EnvPairs& extra);

// Runs `command` (its argv; its cwd and environment are replaced) in `folder` with the environment
// above built from this process's environment. Standard input is /dev/null, the child leads its own
// session and is ended with the program. Past `limit` the whole tree is killed and the output starts
// with "TIMEOUT after {whole seconds}s\n". Each stream is decoded whole (invalid bytes as U+FFFD)
// and the streams are appended one after the other, the first to end first; streams still held
// open by a process the command left behind are waited for at most 5 s in all.
CommandOutcome run_selftest_command(platform::SpawnOptions command, const std::filesystem::path& folder,
                                    const platform::EnvPairs& extra, std::chrono::nanoseconds limit);

// The last `n` lines of `text` (trailing white space dropped, "\r\n" read as "\n"), joined with "\n".
std::string last_lines(std::string_view text, std::size_t n);

// Whether some line, trimmed of white space, is exactly "42".
bool output_has_line_42(std::string_view text);

// "GET {path}" to 127.0.0.1:{port} with Connection: close; the whole reply (status line, headers and
// body, invalid UTF-8 as U+FFFD). Fails with the system's text on a refused connection, a failed
// send, or 5 s without data; a partly read reply is dropped then.
Result<std::string> http_get_local(std::uint16_t port, std::string_view path);

}  // namespace vornix::selftest
