// vornix-pdftext FILE [PARENT_PID]: the text of a PDF's pages, framed on standard output (see
// pdf_frames.hpp). With PARENT_PID it ends when the thread that started it ends, so a helper
// never outlives the program that waits for it.
// poppler parses hostile input; it runs here, in a process of its own, so that a crash or an
// endless loop ends this process and not the program.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <string>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "links/doctext/pdf_frames.hpp"
#include "links/doctext/text_room.hpp"

namespace frames = vornix::links::pdf_frames;

namespace {

using vornix::links::kKeptTextBytes;
using vornix::links::kTextLimit;

bool write_out(std::string_view bytes) { return vornix::write_all(STDOUT_FILENO, bytes) == 0; }

void quiet(const std::string&, void*) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: vornix-pdftext FILE [PARENT_PID]\n");
    return 2;
  }
  if (argc == 3) {
    // The starting thread waits for this process until it ends; when that thread goes (the
    // program died), so does this process. A parent already gone before this line is caught too.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != argv[2]) return 1;
  }
  // A memory blow-up in the parser fails allocations here instead of taking the machine's memory.
  const rlimit as{2ull << 30, 2ull << 30};
  ::setrlimit(RLIMIT_AS, &as);
  poppler::set_debug_error_function(quiet, nullptr);

  const char* path = argv[1];
  // poppler gives no reason when it can't load a file; the system's text comes from a plain open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const std::string reason = std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
    return write_out(frames::encode(frames::kOpenFailed, reason) + frames::encode(frames::kEnd, "")) ? 0 : 1;
  }
  ::close(fd);

  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc || doc->is_locked()) {
    const char* reason = !doc ? "not a PDF this program can read" : "password-protected";
    return write_out(frames::encode(frames::kOpenFailed, reason) + frames::encode(frames::kEnd, "")) ? 0 : 1;
  }
  std::size_t output = 0;
  bool seen_text = false;
  // Frames go out in large writes: fewer wake-ups of the reader than one write per page.
  std::string pending;
  auto flush = [&] {
    const bool ok = write_out(pending);
    pending.clear();
    return ok;
  };
  for (int n = 0;; ++n) {
    std::unique_ptr<poppler::page> page(doc->create_page(n));
    if (!page) break;
    const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    std::string_view text(utf8.data(), utf8.size());
    if (!vornix::utf8::trim(text).empty()) seen_text = true;
    // The reader keeps no more of a page than of the whole text.
    if (text.size() > kKeptTextBytes) {
      std::size_t cut = kKeptTextBytes;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut);
    }
    pending += frames::encode(frames::kPage, text);
    if (pending.size() >= (1u << 20) && !flush()) return 1;
    // The reader stops taking pages past the limit; once a page with text was seen, the pages after
    // it change nothing of the result.
    output += text.size() + std::string_view("\n## Page \n").size() + std::to_string(n + 1).size();
    if (output > kTextLimit && seen_text) break;
  }
  pending += frames::encode(frames::kEnd, "");
  return flush() ? 0 : 1;
}
