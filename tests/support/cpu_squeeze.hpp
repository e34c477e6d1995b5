#pragma once
// A program held to little CPU, as on a busy machine, for window tests that must not depend on the
// program keeping up: its processes go into a CPU cgroup of their own with a quota of 0.4 of a CPU
// when the machine lets the test make one (cgroup v1 or v2), else onto one core beside two busy
// threads of the test. Either ends with the object.
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/process_tree.hpp"

namespace vornix::test {

class CpuSqueeze {
 public:
  // Holds the processes below `root` (the driver that started the program) and those they start.
  explicit CpuSqueeze(pid_t root) : root_(root) {
    if (into_cgroup()) return;
    pin_beside_busy_threads();
  }
  ~CpuSqueeze() {
    stop_ = true;
    for (auto& t : busy_) t.join();
    if (!cgroup_.empty()) release_cgroup();
  }
  CpuSqueeze(const CpuSqueeze&) = delete;
  CpuSqueeze& operator=(const CpuSqueeze&) = delete;

  // How the program is held, for failure messages.
  const std::string& how() const { return how_; }

 private:
  static bool write(const std::filesystem::path& file, const std::string& value) {
    std::ofstream out(file);
    out << value;
    out.flush();
    return static_cast<bool>(out);
  }

  bool into_cgroup() {
    namespace fs = std::filesystem;
    // The random end keeps the name from being a group that an earlier process of the same number
    // left behind: such a group is not ours to use or to empty.
    const std::string name = "vornix-test-" + std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
    std::error_code ec;
    // cgroup v1's cpu controller, else a v2 hierarchy with the cpu controller.
    if (fs::exists("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", ec)) {
      cgroup_ = fs::path("/sys/fs/cgroup/cpu") / name;
      if (!fs::create_directory(cgroup_, ec)) return not_made();
      if (!write(cgroup_ / "cpu.cfs_period_us", "100000") ||
          !write(cgroup_ / "cpu.cfs_quota_us", "40000"))
        return give_up();
      // A process with a real-time thread (the program's audio) joins only a group with real-time time.
      if (fs::exists(cgroup_ / "cpu.rt_runtime_us", ec)) write(cgroup_ / "cpu.rt_runtime_us", "10000");
    } else if (fs::exists("/sys/fs/cgroup/cgroup.subtree_control", ec)) {
      cgroup_ = fs::path("/sys/fs/cgroup") / name;
      if (!write("/sys/fs/cgroup/cgroup.subtree_control", "+cpu") || !fs::create_directory(cgroup_, ec))
        return not_made();
      if (!write(cgroup_ / "cpu.max", "40000 100000")) return give_up();
    } else {
      return false;
    }
    for (const auto& [pid, times] : tree_below(root_))
      if (!write(cgroup_ / "cgroup.procs", std::to_string(pid)) && kill(pid, 0) == 0) return give_up();
    how_ = "in a CPU cgroup with 0.4 of a CPU";
    return true;
  }
  bool not_made() {
    cgroup_.clear();
    return false;
  }
  bool give_up() {
    release_cgroup();
    return false;
  }
  void release_cgroup() {
    // Anything in the group goes back to the parent, so that the group can go.
    std::ifstream procs(cgroup_ / "cgroup.procs");
    for (std::string pid; std::getline(procs, pid);) write(cgroup_.parent_path() / "cgroup.procs", pid);
    std::error_code ec;
    std::filesystem::remove(cgroup_, ec);
    cgroup_.clear();
  }

  void pin_beside_busy_threads() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int core = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) core = c;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    // Every thread of every process: threads and processes started later take their parent's.
    for (const auto& [pid, times] : tree_below(root_)) {
      std::error_code ec;
      for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one, &one);
    }
    for (int i = 0; i < 2; ++i)
      busy_.emplace_back([this, one] {
        sched_setaffinity(0, sizeof one, &one);
        while (!stop_) {}
      });
    how_ = "on core " + std::to_string(core) + " beside two busy threads";
  }

  pid_t root_;
  std::filesystem::path cgroup_;
  std::string how_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> busy_;
};

}  // namespace vornix::test
