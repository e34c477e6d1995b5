#pragma once
// PDF text through the helper program vornix-pdftext, which runs poppler in a process of its own.
#include <chrono>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace vornix::links {

// The PDF's pages as "\n## Page {n}\n{text}" each (before tidying), or a message.
Result<std::string> read_pdf_text(const std::filesystem::path& path);

// The helper program and the bounds of one run. The defaults: vornix-pdftext beside the running
// program, 120 s, 256 MiB of output.
struct PdfTextRunner {
  std::filesystem::path program;
  std::chrono::milliseconds timeout{120'000};
  std::size_t max_output = 256u << 20;
};
PdfTextRunner default_pdf_text_runner();
Result<std::string> read_pdf_text(const std::filesystem::path& path, const PdfTextRunner& runner);

// Where read_pdf_text finds the helper from now on (for programs that do not live beside it, such
// as the tests). Empty: beside the running program again.
void set_pdf_text_program(std::filesystem::path program);

}  // namespace vornix::links
