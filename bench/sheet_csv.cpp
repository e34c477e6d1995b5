// sheet_csv FILE [SHEET]: the sheet (the first one when none is named) as CSV on standard output
// (exit 0), or the error (exit 1).
//
// sheet_csv --rounds N FILE...: for each xlsx, N rounds that each measure, in an order that
// alternates from round to round, the CPU time of
//   - reading its first sheet to CSV in this process, through read_sheet and sheet_to_csv as the
//     agent's tools call them (the CSV gathered in a string reserved as copy_linked_file does);
//   - the same as a process of its own (`sheet_csv FILE`: start-up and loading included);
//   - `unzip -p FILE xl/worksheets/sheet1.xml xl/sharedStrings.xml > /dev/null` (the parts any
//     reader has to inflate; the strings part only where the file has one);
// then their medians and the ratios to unzip. CPU, not wall time: on a busy machine the wall time
// mostly measures the wait for a core. bench/sheet_read.sh runs it.
// bench-deps: vornix_links_readers
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "links/copy_linked_file.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/zip_parts.hpp"
#include "median.hpp"

extern char** environ;

namespace {

using vornix::links::read_sheet;
using vornix::links::sheet_to_csv;

double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Pages this thread touched for the first time: on a virtual machine each can cost tens of
// microseconds, more than the work done on it.
double thread_page_faults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
}

// The CPU time (user and system) of one run of `argv` with its output to /dev/null; -1 when it
// could not be started or failed.
double child_cpu_ms(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto ms = [](const timeval& tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// One read to CSV in this process; the CSV's size, or none after a failure.
std::optional<std::size_t> read_to_csv(const char* file) {
  const auto data = read_sheet(file, std::nullopt);
  if (!data) {
    std::fprintf(stderr, "%s: %s\n", file, data.error().c_str());
    return std::nullopt;
  }
  std::string csv;
  csv.reserve(vornix::links::kCopyLimit);
  sheet_to_csv(data->rows, [&](std::string_view piece) { csv += piece; });
  return csv.size();
}

int rounds_main(int rounds, int files, char** file) {
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return 2;
  exe[n] = '\0';
  for (int f = 0; f < files; ++f) {
    const char* path = file[f];
    auto zip = vornix::links::ZipParts::open(path);
    if (!zip) {
      std::fprintf(stderr, "%s: %s\n", path, zip.error().c_str());
      return 1;
    }
    std::vector<std::string> unzip = {"unzip", "-p", path, "xl/worksheets/sheet1.xml"};
    if (zip->has("xl/sharedStrings.xml")) unzip.emplace_back("xl/sharedStrings.xml");
    const std::vector<std::string> process = {exe, path};
    std::vector<double> inside, alone, anchor, faults;
    // Room taken first: a vector growing between two reads would be a block the allocator cannot
    // give back, and the next read would find memory that a read in the program does not.
    for (auto* v : {&inside, &alone, &anchor, &faults}) v->reserve(static_cast<std::size_t>(rounds));
    std::size_t csv_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
      // In turn first and last, so that neither side always runs on a cache the other warmed.
      for (int step = 0; step < 3; ++step) {
        switch ((step + r) % 3) {
          case 0: {
            const double t0 = thread_cpu_ms(), f0 = thread_page_faults();
            const auto size = read_to_csv(path);
            if (!size) return 1;
            inside.push_back(thread_cpu_ms() - t0);
            faults.push_back(thread_page_faults() - f0);
            csv_bytes = *size;
            break;
          }
          default: {
            const auto& args = (step + r) % 3 == 1 ? process : unzip;
            const double ms = child_cpu_ms(args);
            if (ms < 0) {
              std::fprintf(stderr, "%s: a run of %s failed\n", path, args[0].c_str());
              return 1;
            }
            (&args == &process ? alone : anchor).push_back(ms);
          }
        }
      }
    }
    const double in = median(inside), proc = median(alone), un = median(anchor);
    std::printf(
        "%s: %zu bytes of CSV, %d rounds; CPU medians: in the program %.1f ms (first %.1f; %.0f page "
        "faults), as a process %.1f ms, unzip -p %.1f ms\n",
        path, csv_bytes, rounds, in, inside.front(), median(faults), proc, un);
    std::printf("  in the program / unzip = %.2f, as a process / unzip = %.2f (goal <= 2.5)\n", in / un, proc / un);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::string_view(argv[1]) == "--rounds") {
    const int rounds = std::atoi(argv[2]);
    if (rounds < 1) return 2;
    return rounds_main(rounds, argc - 3, argv + 3);
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: sheet_csv FILE [SHEET] | sheet_csv --rounds N FILE...\n");
    return 2;
  }
  const std::optional<std::string_view> sheet = argc == 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt;
  const auto data = read_sheet(argv[1], sheet);
  if (!data) {
    std::fprintf(stderr, "%s\n", data.error().c_str());
    return 1;
  }
  // Written as it is made, a piece at a time.
  sheet_to_csv(data->rows, [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  return 0;
}
