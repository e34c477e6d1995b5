/*
 * Checks how framed bytes from the PDF helper are joined into one text with page headings. Each
 * case feeds the same bytes to fresh joins, whole, in two pieces and singly, and compares one
 * summary string, so text, page count and flags must all agree however the bytes arrive.
 */
#include "links/doctext/pdf_page_join.hpp"

#include <gtest/gtest.h>

#include "links/doctext/pdf_frames.hpp"

namespace vornix::links {
namespace {

namespace frames = pdf_frames;

// What a join made of: the text and what it noted, or "broken".
std::string outcome(PdfPageJoin& join, bool fed) {
  if (!fed) return "broken";
  return join.text() + "|pages " + std::to_string(join.pages()) + (join.any_text() ? " text" : "") +
         (join.open_failed() ? " failed:" + join.open_failure() : "") + (join.missing_font_data() ? " missing" : "") +
         (join.ended() ? " ended" : "");
}

// The helper's output arrives in pieces of whatever size the pipe gives: every way of cutting it in
// two, and byte by byte, gives what the whole gives.
TEST(PdfPageJoin, PiecesOfAnySizeGiveTheWhole) {
  const std::string end = frames::encode(frames::kEnd, "");
  // A stream that stops early, even inside a frame's header, is not broken: it only lacks "ended",
  // which the caller has to check. Broken are bytes after the end frame, an end frame with a body,
  // an unknown kind, a page after a failed open, and a page whose own bytes are not whole UTF-8. A
  // blank page still counts and gets its heading, but does not set any_text.
  struct Case {
    const char* name;
    std::string bytes;
    const char* want;
  } cases[] = {
      {"pages", frames::encode(frames::kPage, "첫 쪽\n") + frames::encode(frames::kPage, "") + end,
       "\n## Page 1\n첫 쪽\n\n## Page 2\n|pages 2 text ended"},
      {"blank", frames::encode(frames::kPage, " \f") + end, "\n## Page 1\n \f|pages 1 ended"},
      {"open failed", frames::encode(frames::kOpenFailed, "why") + end, "|pages 0 failed:why ended"},
      {"missing", frames::encode(frames::kPage, "a") + frames::encode(frames::kMissingFontData, "Adobe-Korea1") + end,
       "\n## Page 1\na|pages 1 text missing ended"},
      {"no end", frames::encode(frames::kPage, "a"), "\n## Page 1\na|pages 1 text"},
      {"cut header", frames::encode(frames::kPage, "a") + end.substr(0, 5), "\n## Page 1\na|pages 1 text"},
      {"after end", frames::encode(frames::kPage, "a") + end + "x", "broken"},
      {"split character", frames::encode(frames::kPage, std::string("\xED\x95", 2)) + end, "broken"},
      {"unknown kind", frames::encode('X', "") + end, "broken"},
      {"page after failure", frames::encode(frames::kOpenFailed, "") + frames::encode(frames::kPage, "a") + end,
       "broken"},
      {"end with a body", frames::encode(frames::kEnd, "x"), "broken"},
  };
  for (const auto& c : cases) {
    PdfPageJoin whole;
    const bool whole_fed = whole.feed(c.bytes);
    EXPECT_EQ(outcome(whole, whole_fed), c.want) << c.name;
    // Both ends are included, so an empty first or last piece must change nothing.
    for (std::size_t at = 0; at <= c.bytes.size(); ++at) {
      PdfPageJoin two;
      two.feed(std::string_view(c.bytes).substr(0, at));  // a broken join stays broken
      const bool fed = two.feed(std::string_view(c.bytes).substr(at));
      EXPECT_EQ(outcome(two, fed), c.want) << c.name << " cut at " << at;
    }
    PdfPageJoin bytes;
    bool fed = true;
    // Only the last result is kept, which is enough because a broken join refuses everything after
    // it.
    for (const char b : c.bytes) fed = bytes.feed(std::string_view(&b, 1));
    EXPECT_EQ(outcome(bytes, fed), c.want) << c.name << " byte by byte";
  }
}

}  // namespace
}  // namespace vornix::links
