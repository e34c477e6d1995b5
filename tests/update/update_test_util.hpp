#pragma once
// Shared helpers of the updater's tests: running real commands and signing with minisign.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace vornix::test {

// Runs a command to its end (at most 60 s); its exit code, output in *out.
inline int run_command(const std::vector<std::string>& argv, std::string* out = nullptr) {
  auto p = start(argv, {});
  if (p.pid <= 0) return -1;
  auto code = wait_exit(p, std::chrono::seconds(60), out);
  if (!code) {
    kill_and_reap(p);
    return -1;
  }
  return *code;
}

struct MinisignKeys {
  std::filesystem::path pub, secret;
};

// A fresh password-less key pair in `dir`.
inline MinisignKeys make_minisign_keys(const std::filesystem::path& dir, const std::string& name) {
  MinisignKeys k{dir / (name + ".pub"), dir / (name + ".key")};
  run_command({"/usr/bin/minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.secret.string()});
  return k;
}

// Signs `file` (prehashed "ED" unless legacy) and gives the .minisig text.
inline std::string minisign_sign(const std::filesystem::path& secret, const std::filesystem::path& file,
                                 bool legacy = false, const std::string& trusted = "") {
  std::vector<std::string> argv{"/usr/bin/minisign", "-S", "-s", secret.string(), "-m", file.string(),
                                "-x", file.string() + ".minisig"};
  if (legacy) argv.push_back("-l");
  if (!trusted.empty()) {
    argv.push_back("-t");
    argv.push_back(trusted);
  }
  run_command(argv);
  return read_file(file.string() + ".minisig");
}

// The key pair that configure made for this build tree (its public key is built in).
inline MinisignKeys build_update_keys() {
  std::filesystem::path dir = std::string(VORNIX_BINARY_DIR) + "/update-key";
  return {dir / "update.pub", dir / "update.key"};
}

}  // namespace vornix::test
