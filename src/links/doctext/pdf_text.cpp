#include "links/doctext/pdf_text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "base/utf8.hpp"
#include "links/doctext/pdf_frames.hpp"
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

// The helper's whole output, or none when it ran too long, wrote too much, did not end well or the
// read was stopped (the helper is then killed).
std::optional<std::string> run_helper(const std::string& source, const PdfTextRunner& runner) {
  platform::SpawnOptions opts;
  opts.argv = {runner.program.string()};
  if (!runner.poppler_data.empty()) opts.argv.insert(opts.argv.end(), {"--data", runner.poppler_data.string()});
  opts.argv.insert(opts.argv.end(), {source, std::to_string(::getpid())});
  opts.pipe_stdout = true;
  opts.null_output = true;
  // No exit watchdog: the helper ends itself when this thread's process goes (see its main).
  auto child = platform::spawn(opts);
  if (!child) return std::nullopt;
  // The helper writes its frames a megabyte at a time; a pipe that holds one takes it in one go.
  ::fcntl(child->stdout_fd(), F_SETPIPE_SZ, 1 << 20);
  const auto deadline = std::chrono::steady_clock::now() + runner.timeout;
  std::string out;
  bool ok = true;
  constexpr std::size_t kChunk = 1 << 20;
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
    // Read straight into the output, a chunk at a time. The room is not cleared first: a read
    // returns a pipe's worth, far less than the chunk, and clearing a chunk per read cost more
    // than the helper's own start.
    const std::size_t have = out.size();
    const std::size_t room = std::min(kChunk, runner.max_output + 1 - have);  // one byte past the cap tells
    ssize_t n = 0;
    out.resize_and_overwrite(have + room, [&](char* data, std::size_t) {
      n = ::read(child->stdout_fd(), data + have, room);
      return have + static_cast<std::size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (out.size() > runner.max_output) {
      ok = false;
      break;
    }
  }
  if (!ok) {
    platform::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
    child->wait();
    return std::nullopt;
  }
  // Output closed: the helper is ending; a helper that closed its output and lingers is cut short.
  auto code = child->wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero())));
  if (!code) {
    platform::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
    child->wait();
    return std::nullopt;
  }
  if (*code != 0) return std::nullopt;
  return out;
}

struct Frames {
  std::vector<std::string_view> pages;
  std::optional<std::string_view> open_failed;
  bool missing_font_data = false;
};

std::optional<Frames> parse_frames(std::string_view bytes) {
  Frames f;
  std::size_t pos = 0;
  while (true) {
    if (bytes.size() - pos < 9) return std::nullopt;
    const char kind = bytes[pos];
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i)
      n |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[pos + 1 + i])) << (8 * i);
    pos += 9;
    if (n > bytes.size() - pos) return std::nullopt;
    const std::string_view body = bytes.substr(pos, static_cast<std::size_t>(n));
    pos += static_cast<std::size_t>(n);
    switch (kind) {
      case pdf_frames::kPage:
        if (f.open_failed || f.missing_font_data || !utf8::is_valid(body)) return std::nullopt;
        f.pages.push_back(body);
        break;
      case pdf_frames::kOpenFailed:
        if (f.open_failed || !f.pages.empty()) return std::nullopt;
        f.open_failed = body;
        break;
      case pdf_frames::kMissingFontData:
        if (f.open_failed) return std::nullopt;
        f.missing_font_data = true;
        break;
      case pdf_frames::kEnd:
        if (!body.empty() || pos != bytes.size()) return std::nullopt;
        return f;
      default:
        return std::nullopt;
    }
  }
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
  const auto output = run_helper(source, runner);
  if (!output) return fail(kUnusual);
  const auto frames = parse_frames(*output);
  if (!frames) return fail(kUnusual);
  if (frames->open_failed) return fail("can't open the PDF: " + std::string(*frames->open_failed));

  std::string out;
  if (frames->missing_font_data) out = "\n" + std::string(kPartialPdfNote) + "\n";
  std::size_t joined = out.size();  // what the join below keeps
  for (const auto page : frames->pages) {
    joined += page.size() + 24;
    if (joined > kKeptTextBytes) break;
  }
  out.reserve(std::min(joined, kKeptTextBytes));
  bool any_text = false;
  TextRoom room;
  for (std::size_t i = 0; i < frames->pages.size(); ++i) {
    const std::string_view page = frames->pages[i];
    if (!utf8::trim(page).empty()) any_text = true;
    room.append(out, "\n## Page " + std::to_string(i + 1) + "\n");
    room.append(out, page);
  }
  if (!any_text && frames->missing_font_data) return fail(std::string(kNoCjkFontData));
  if (!any_text) return fail("the PDF has no text to read — probably scanned pages (pictures of text)");
  return out;
}

Result<void> check_korean_pdf_text(const PdfTextRunner& runner) {
  const auto output = run_helper("--sample", runner);
  const auto frames = output ? parse_frames(*output) : std::nullopt;
  if (!frames) return fail(kUnusual);
  if (frames->missing_font_data) return fail(std::string(kNoCjkFontData));
  if (frames->open_failed) return fail("can't open the PDF: " + std::string(*frames->open_failed));
  const std::string text = frames->pages.empty() ? std::string() : std::string(utf8::trim(frames->pages[0]));
  if (text != "한글") return fail("the Korean sample read as \"" + text + "\", not \"한글\"");
  return {};
}

}  // namespace vornix::links
