// vornix-pdftext [--data DIR] FILE|--sample [PARENT_PID]: the text of a PDF's pages, framed on
// standard output (see pdf_frames.hpp). With PARENT_PID it ends when the thread that started it
// ends, so a helper never outlives the program that waits for it. --sample reads a built-in PDF
// whose Korean font is named, not embedded: it reads whole only with poppler's CJK font data.
// --data takes poppler's data from DIR instead of its own folder.
// poppler parses hostile input; it runs here, in a process of its own, so that a crash or an
// endless loop ends this process and not the program.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "links/doctext/pdf_frames.hpp"
#include "links/doctext/text_room.hpp"

namespace frames = vornix::links::pdf_frames;

namespace {

using vornix::links::kKeptTextBytes;
using vornix::links::kTextLimit;

bool write_out(std::string_view bytes) { return vornix::write_all(STDOUT_FILENO, bytes) == 0; }

// The character collections whose CJK font data poppler said it lacks ("Missing language pack for
// 'Adobe-Korea1' mapping"): without it the text of fonts that name them without a map of their own
// is dropped. Only the collections that poppler-data maps count: for others, installing it would
// change nothing.
std::set<std::string> missing_font_data;

void note_missing_font_data(const std::string& message, void*) {
  constexpr std::string_view kLead = "Missing language pack for '";
  const std::size_t at = message.find(kLead);
  if (at == std::string::npos) return;
  const std::size_t from = at + kLead.size();
  const std::size_t end = message.find('\'', from);
  if (end == std::string::npos) return;
  const std::string collection = message.substr(from, end - from);
  for (const char* cjk : {"Adobe-Korea1", "Adobe-Japan1", "Adobe-GB1", "Adobe-CNS1"})
    if (collection == cjk) missing_font_data.insert(collection);
}

// One page showing 한글 in HYSMyeongJo-Medium, named only: Adobe-Korea1 through UniKS-UCS2-H, as
// older office and school systems write Korean PDFs.
std::string korean_sample() {
  const std::string content = "BT /K 24 Tf 20 20 Td <D55CAE00> Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 60] /Resources << /Font << /K 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /HYSMyeongJo-Medium /Encoding /UniKS-UCS2-H /DescendantFonts [6 0 R] "
      ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HYSMyeongJo-Medium /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Korea1) /Supplement 1 >> /FontDescriptor 7 0 R /DW 1000 >>",
      "<< /Type /FontDescriptor /FontName /HYSMyeongJo-Medium /Flags 6 /FontBBox [0 -148 1001 880] /ItalicAngle 0 "
      "/Ascent 880 /Descent -148 /CapHeight 880 /StemV 58 >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const std::size_t at : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", at);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string data_dir;
  if (args.size() >= 2 && args[0] == "--data") {
    data_dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 1 && args.size() != 2) {
    std::fprintf(stderr, "usage: vornix-pdftext [--data DIR] FILE|--sample [PARENT_PID]\n");
    return 2;
  }
  if (args.size() == 2) {
    // The starting thread waits for this process until it ends; when that thread goes (the
    // program died), so does this process. A parent already gone before this line is caught too.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (std::to_string(::getppid()) != args[1]) return 1;
  }
  // A memory blow-up in the parser fails allocations here instead of taking the machine's memory.
  const rlimit as{2ull << 30, 2ull << 30};
  ::setrlimit(RLIMIT_AS, &as);
  poppler::set_debug_error_function(note_missing_font_data, nullptr);
  if (!data_dir.empty()) poppler::set_data_dir(data_dir);

  std::unique_ptr<poppler::document> doc;
  const std::string sample = args[0] == "--sample" ? korean_sample() : std::string();
  if (!sample.empty()) {
    doc.reset(poppler::document::load_from_raw_data(sample.data(), static_cast<int>(sample.size())));
  } else {
    const char* path = args[0].c_str();
    // poppler gives no reason when it can't load a file; the system's text comes from a plain open.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      const std::string reason = std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
      return write_out(frames::encode(frames::kOpenFailed, reason) + frames::encode(frames::kEnd, "")) ? 0 : 1;
    }
    ::close(fd);
    doc.reset(poppler::document::load_from_file(path));
  }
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
  for (const std::string& collection : missing_font_data)
    pending += frames::encode(frames::kMissingFontData, collection);
  pending += frames::encode(frames::kEnd, "");
  return flush() ? 0 : 1;
}
