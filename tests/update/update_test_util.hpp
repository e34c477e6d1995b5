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
  auto code = wait_exit(p, kHangGuard, out);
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
  std::filesystem::path dir = build_tree() / "update-key";
  return {dir / "update.pub", dir / "update.key"};
}

}  // namespace vornix::test

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <condition_variable>
#include <mutex>

#include "base/clock.hpp"
#include "support/build_tree.hpp"

namespace vornix::test {

struct TarEntry {
  std::string name;
  std::string content;  // files
  mode_t type = AE_IFREG;
  mode_t perm = 0644;
  std::string link;  // symlink target
  std::string hardlink;
};

// A gzip-compressed tar (pax) of the entries, in order, as bytes.
inline std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](struct archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    if (!e.hardlink.empty()) archive_entry_set_hardlink(entry, e.hardlink.c_str());
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
    archive_entry_set_size(entry, e.type == AE_IFREG && e.hardlink.empty() ? e.content.size() : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Every path below `dir` with its content ("<dir>" for folders, "-> target" for links).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const auto rel = std::filesystem::relative(it->path(), dir).string();
    if (it->is_symlink()) out[rel] = "-> " + std::filesystem::read_symlink(it->path()).string();
    else if (it->is_directory()) out[rel] = "<dir>";
    else out[rel] = read_file(it->path()) + " mode " + std::to_string(static_cast<int>(it->status().permissions()));
  }
  return out;
}

// A clock whose sleeps block until the test lets them pass; it records each duration asked for.
class GateClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override {
    std::unique_lock lock(mutex_);
    asked_.push_back(d);
    changed_.notify_all();
    const std::size_t mine = asked_.size();
    changed_.wait(lock, [&] { return passed_ >= mine; });
  }
  // Lets the next sleep (asked or still to come) pass.
  void pass_one() {
    std::lock_guard lock(mutex_);
    ++passed_;
    changed_.notify_all();
  }
  // Waits until `n` sleeps have been asked for; the durations so far.
  std::vector<std::chrono::milliseconds> wait_asked(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kHangGuard, [&] { return asked_.size() >= n; });
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::chrono::milliseconds> asked_;
  std::size_t passed_ = 0;
};

}  // namespace vornix::test
