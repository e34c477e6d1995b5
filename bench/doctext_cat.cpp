// doctext_cat FILE: the document text of FILE on standard output (exit 0), or the message
// (exit 1). No cache: every run extracts. bench/pdf_text.sh compares its words with pdftotext's.
// bench-deps: vornix_links_readers
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "links/doctext/document_text.hpp"
#include "links/doctext/pdf_text.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: doctext_cat FILE\n");
    return 2;
  }
  // Built into build/bench/; the helper sits at the top of the build folder.
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
  if (!std::filesystem::exists(self / "vornix-pdftext") &&
      std::filesystem::exists(self.parent_path() / "vornix-pdftext")) {
    vornix::links::set_pdf_text_program(self.parent_path() / "vornix-pdftext");
  }
  const auto r = vornix::links::extract_document_text(argv[1]);
  const std::string& out = r ? *r : r.error() + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return r ? 0 : 1;
}
