// bench-deps: vornix_links
// A PDF's text as the agent's tools read it the first time (linked_files with a name, and
// copy_linked_file to a .txt: the helper process, its output read back, cut, tidied, cached,
// written), beside `pdftotext FILE -` to /dev/null and beside our helper alone. Rounds take turns,
// each round starting with the next contender; each figure is the median of the rounds of the CPU
// (user + system) of this process and its children during the call, so the helper is counted
// with us; the program's own start is not (it starts once). The ratios to pdftotext end each
// file's lines: of the medians, and the median of the rounds' own ratios. The cache entry and the
// copy are removed outside the timings, so every call reads the PDF again.
//
//   bench_pdf_text [rounds (9)] PDF...
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "links/copy_linked_file.hpp"
#include "links/doctext/pdf_text.hpp"
#include "links/link_store.hpp"
#include "links/linked_files_tool.hpp"
#include "median.hpp"

namespace {

namespace fs = std::filesystem;

double ms(const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; }

// The CPU of this process, or of its children it has waited for.
double cpu_ms(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Runs `argv` with its output to /dev/null and waits for it; whether it ended with 0.
bool run_quiet(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string load() {
  auto text = vornix::read_file("/proc/loadavg");
  if (!text) return "?";
  return text->substr(0, text->find(' ', text->find(' ', text->find(' ') + 1) + 1));
}

struct Contender {
  const char* name;
  std::function<void()> before;  // outside the timing
  std::function<bool()> call;
  std::vector<double> cpu, own, wall;  // own: this process's part of the CPU
};

}  // namespace

int main(int argc, char** argv) {
  int first_pdf = 1;
  int rounds = 9;
  if (argc > 1 && std::atoi(argv[1]) > 0) rounds = std::atoi(argv[first_pdf++]);
  if (first_pdf >= argc) {
    std::fprintf(stderr, "usage: bench_pdf_text [rounds] PDF...\n");
    return 2;
  }
  // Built into build/bench/; the helper sits at the top of the build folder.
  const fs::path helper = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vornix-pdftext";
  vornix::links::set_pdf_text_program(helper);
  std::printf("%d rounds; load at start %s\n", rounds, load().c_str());

  bool failed = false;
  for (int f = first_pdf; f < argc && !failed; ++f) {
    const fs::path pdf = fs::absolute(argv[f]);
    char tmpl[] = "/tmp/vornix-bench-pdf-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    const vornix::links::Link link{pdf.filename().string(), pdf.string(), 0};
    if (!vornix::links::save_link_store(dir, {link})) return 1;
    const std::string read_args = R"({"name": ")" + link.name + R"("})";
    const std::string copy_to = "notes/text.txt";
    auto forget = [&] {
      std::error_code ec;
      fs::remove_all(dir / ".vornix" / "link-text", ec);
      fs::remove(dir / copy_to, ec);
      fs::remove_all(dir / ".undo", ec);
    };
    std::size_t read_bytes = 0;
    std::vector<Contender> contenders = {
        {"linked_files", forget,
         [&] {
           const auto reply = vornix::links::linked_files(dir, read_args, false);
           read_bytes = reply.text.size();
           if (reply.form != vornix::links::LinkedFilesReply::Form::ok)
             std::fprintf(stderr, "linked_files: %s\n", reply.text.c_str());
           return reply.form == vornix::links::LinkedFilesReply::Form::ok;
         }},
        {"copy_linked_file", forget,
         [&] {
           const auto r = vornix::links::copy_linked_file(dir, link.name, copy_to, std::nullopt, dir / ".undo");
           if (!r) std::fprintf(stderr, "copy_linked_file: %s\n", r.error().c_str());
           return r.has_value();
         }},
        {"helper alone", [] {},
         [&] {
           return run_quiet({helper.string(), pdf.string()});
         }},
        {"pdftotext", [] {},
         [&] {
           return run_quiet({"pdftotext", "-enc", "UTF-8", pdf.string(), "-"});
         }},
    };
    // One round first that counts for nothing: the first call of a process loads what later ones
    // find loaded, and the file's pages come into the page cache.
    for (int r = -1; r < rounds && !failed; ++r) {
      for (std::size_t i = 0; i < contenders.size(); ++i) {
        auto& c = contenders[(static_cast<std::size_t>(std::max(r, 0)) + i) % contenders.size()];
        c.before();
        const auto wall_start = std::chrono::steady_clock::now();
        const double own_start = cpu_ms(RUSAGE_SELF), children_start = cpu_ms(RUSAGE_CHILDREN);
        if (!c.call()) {
          std::fprintf(stderr, "%s: %s failed\n", pdf.filename().c_str(), c.name);
          failed = true;
          break;
        }
        const double own = cpu_ms(RUSAGE_SELF) - own_start;
        const double cpu = own + cpu_ms(RUSAGE_CHILDREN) - children_start;
        const double wall =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
        if (r < 0) continue;
        c.cpu.push_back(cpu);
        c.own.push_back(own);
        c.wall.push_back(wall);
      }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (failed) break;

    std::printf("%s (%ju KB; the linked_files reply %zu KB):\n", pdf.filename().c_str(),
                static_cast<std::uintmax_t>(fs::file_size(pdf) / 1024), read_bytes / 1024);
    const auto& anchor = contenders.back();
    for (const auto& c : contenders)
      std::printf("  %-17s CPU %7.1f ms (this process %5.1f), wall %7.1f ms\n", c.name, median(c.cpu), median(c.own),
                  median(c.wall));
    for (std::size_t i = 0; i + 1 < contenders.size(); ++i) {
      const auto& c = contenders[i];
      std::vector<double> ratios;
      for (std::size_t r = 0; r < c.cpu.size(); ++r) ratios.push_back(c.cpu[r] / anchor.cpu[r]);
      std::printf("  %s / pdftotext CPU: %.3f of the medians, %.3f the rounds' median%s\n", c.name,
                  median(c.cpu) / median(anchor.cpu), median(ratios), i < 2 ? " (goal <= 1.2)" : "");
    }
  }
  std::printf("load at end %s\n", load().c_str());
  return failed ? 1 : 0;
}
