#include "links/doctext/pdf_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/utf8.hpp"
#include "links/doctext/pdf_page_join.hpp"
#include "links/doctext/read_stop.hpp"
#include "links/doctext/text_room.hpp"
#include "platform/process.hpp"

namespace vornix::links {

namespace {

constexpr const char* kUnusual = "can't read this PDF (damaged or unusual)";

std::mutex program_mutex;
std::filesystem::path program_override;

std::filesystem::path beside_self() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path("vornix-pdftext") : self.parent_path() / "vornix-pdftext";
}

// Runs the helper and feeds its output to `join` as it comes. False when it ran too long, wrote too
// much, wrote what cannot be its output, did not end well or the read was stopped (the helper is
// then killed).
bool run_helper(const std::string& source, const PdfTextRunner& runner, PdfPageJoin& join) {
  platform::SpawnOptions opts;
  opts.argv = {runner.program.string()};
  if (!runner.poppler_data.empty()) opts.argv.insert(opts.argv.end(), {"--data", runner.poppler_data.string()});
  opts.argv.insert(opts.argv.end(), {source, std::to_string(::getpid())});
  opts.pipe_stdout = true;
  opts.null_output = true;
  // No exit watchdog: the helper ends itself when this thread's process goes (see its main).
  auto child = platform::spawn(opts);
  if (!child) return false;
  // The helper writes its frames a megabyte at a time; a pipe that holds one takes it in one go.
  ::fcntl(child->stdout_fd(), F_SETPIPE_SZ, 1 << 20);
  const auto deadline = std::chrono::steady_clock::now() + runner.timeout;
  // The output passes through this buffer into the joined text: it is never held whole, and no
  // memory the size of it is touched twice.
  char buffer[64 * 1024];
  std::size_t total = 0;
  bool ok = true;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || read_stopped()) {
      ok = false;
      break;
    }
    pollfd p{child->stdout_fd(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    if (r < 0 && errno != EINTR) {
      ok = false;
      break;
    }
    if (r <= 0) continue;
    const ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > runner.max_output || !join.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    platform::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
    child->wait();
    return false;
  }
  // Output closed: the helper is ending; a helper that closed its output and lingers is cut short.
  auto code = child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
  if (!code) {
    platform::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
    child->wait();
    return false;
  }
  return *code == 0 && join.ended();
}

}  // namespace

void set_pdf_text_program(std::filesystem::path program) {
  std::lock_guard lock(program_mutex);
  program_override = std::move(program);
}

PdfTextRunner default_pdf_text_runner() {
  PdfTextRunner r;
  {
    std::lock_guard lock(program_mutex);
    r.program = program_override;
  }
  if (r.program.empty()) r.program = beside_self();
  return r;
}

Result<std::string> read_pdf_text(const std::filesystem::path& path) {
  return read_pdf_text(path, default_pdf_text_runner());
}

Result<std::string> read_pdf_text(const std::filesystem::path& path, const PdfTextRunner& runner) {
  // A name that starts with "-" is never taken for one of the helper's options.
  const std::string source = path.string().starts_with('-') ? "./" + path.string() : path.string();
  // Room for the longest text the reader keeps, taken at once: only what is written is touched.
  PdfPageJoin join(kKeptTextBytes);
  if (!run_helper(source, runner, join)) return fail(kUnusual);
  if (join.open_failed()) return fail("can't open the PDF: " + join.open_failure());
  if (!join.any_text() && join.missing_font_data()) return fail(std::string(kNoCjkFontData));
  if (!join.any_text()) return fail("the PDF has no text to read — probably scanned pages (pictures of text)");
  std::string out = std::move(join.text());
  if (join.missing_font_data()) {
    // The note comes first and counts first against the room: the pages keep what is left of it.
    out.insert(0, "\n" + std::string(kPartialPdfNote) + "\n");
    cut_text_to(out, kKeptTextBytes);
  }
  return out;
}

Result<void> check_korean_pdf_text(const PdfTextRunner& runner) {
  PdfPageJoin join;
  if (!run_helper("--sample", runner, join)) return fail(kUnusual);
  if (join.missing_font_data()) return fail(std::string(kNoCjkFontData));
  if (join.open_failed()) return fail("can't open the PDF: " + join.open_failure());
  // The sample has one page: its text follows the page's heading.
  const std::string_view joined = join.text();
  const std::string text(utf8::trim(joined.substr(std::min(joined.size(), joined.find('\n', 1) + 1))));
  if (text != "한글") return fail("the Korean sample read as \"" + text + "\", not \"한글\"");
  return {};
}

}  // namespace vornix::links
