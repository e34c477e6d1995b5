#pragma once
// PDF text through the helper program vornix-pdftext, which runs poppler in a process of its own.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::links {

// The PDF's pages as "\n## Page {n}\n{text}" each (before tidying), or a message.
Result<std::string> read_pdf_text(const std::filesystem::path& path);

// When poppler lacks the CJK font data that a PDF's fonts need, their text is missing: with no
// text left, this is the message; otherwise the text that could be read begins with kPartialPdfNote
// on a line of its own, so that whoever reads the text learns what it lacks.
inline constexpr std::string_view kNoCjkFontData =
    "this PDF needs Korean/CJK font data that is not installed (poppler-data)";
inline constexpr std::string_view kPartialPdfNote =
    "[Vornix] this PDF needs Korean/CJK font data that is not installed (poppler-data): the text below is only "
    "what could be read without it";

// The helper program and the bounds of one run. The defaults: vornix-pdftext beside the running
// program, 120 s, 256 MiB of output.
struct PdfTextRunner {
  std::filesystem::path program;
  std::chrono::milliseconds timeout{120'000};
  std::size_t max_output = 256u << 20;
  // poppler's data folder (CMaps and character tables); empty: the one poppler was built with.
  std::filesystem::path poppler_data;
};
PdfTextRunner default_pdf_text_runner();
Result<std::string> read_pdf_text(const std::filesystem::path& path, const PdfTextRunner& runner);

// Whether PDFs in Korean fonts that are named but not embedded read whole here: the helper reads
// a built-in one. The error is kNoCjkFontData when poppler lacks that data, else what went wrong.
Result<void> check_korean_pdf_text(const PdfTextRunner& runner = default_pdf_text_runner());

// Where read_pdf_text finds the helper from now on (for programs that do not live beside it, such
// as the tests). Empty: beside the running program again.
void set_pdf_text_program(std::filesystem::path program);

}  // namespace vornix::links
