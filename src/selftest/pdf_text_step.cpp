/*
 * Turns the Korean PDF check into a step outcome, with the check's error text as the failure
 * detail.
 */
#include "selftest/selftest_steps.hpp"

namespace vornix::selftest {

StepOutcome step_korean_pdf_text(const links::PdfTextRunner& runner) {
  const auto checked = links::check_korean_pdf_text(runner);
  if (checked) return {true, "한글 read from a PDF whose Korean font is named, not embedded (Adobe-Korea1)"};
  if (checked.error() != links::kNoCjkFontData) return {false, checked.error()};
  // Only the missing font data gets install advice; other errors were returned bare above.
  return {false, checked.error() +
                     "\nPDFs in Korean, Chinese or Japanese fonts that are not embedded read in part or not at all."
                     "\nInstall it: sudo apt-get install poppler-data"};
}

}  // namespace vornix::selftest
