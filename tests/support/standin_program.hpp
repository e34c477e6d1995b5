#pragma once
// The vornix_standin program (local-platform/) started from a test: the local platform as
// scripts/run starts it, in its own process, with a data folder of its own unless the arguments
// name one.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/build_tree.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace vornix::test {

inline std::string standin_binary() { return build_tree().string() + "/vornix_standin"; }

class StandInProgram {
 public:
  // Starts the program and waits (bounded) for the origin it prints; origin() is empty when it
  // did not come, and output() then says what the program wrote. `through` is a command that
  // runs it by exec (as nsenter does), e.g. to start it in a mount namespace.
  explicit StandInProgram(const std::vector<std::string>& args = {}, const std::map<std::string, std::string>& env = {},
                          const std::vector<std::string>& through = {}) {
    std::vector<std::string> argv = through;
    argv.push_back(standin_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    if (std::find(args.begin(), args.end(), "--data") == args.end()) {
      argv.push_back("--data");
      argv.push_back((data_.path() / "platform").string());
    }
    proc_ = start(argv, env);
    if (proc_.pid <= 0) return;
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (output_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd pf{proc_.out, POLLIN, 0};
      if (poll(&pf, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = read(proc_.out, buf, sizeof buf);
      if (n <= 0) break;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    if (auto eol = output_.find('\n'); eol != std::string::npos && output_.starts_with("http://127.0.0.1:"))
      origin_ = output_.substr(0, eol);
  }
  ~StandInProgram() { kill_and_reap(proc_); }
  StandInProgram(const StandInProgram&) = delete;
  StandInProgram& operator=(const StandInProgram&) = delete;

  const std::string& origin() const { return origin_; }
  const std::string& output() const { return output_; }
  // Reads what the program wrote since (without waiting) and returns all of its output.
  const std::string& read_more() {
    if (proc_.pid > 0) read_available(proc_.out, output_);
    return output_;
  }
  Proc& proc() { return proc_; }

 private:
  TempDir data_;
  Proc proc_;
  std::string output_;
  std::string origin_;
};

}  // namespace vornix::test
