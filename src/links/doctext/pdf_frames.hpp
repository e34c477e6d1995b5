#pragma once
// What vornix-pdftext writes on its standard output, one frame after another: a kind byte, the
// body's length as 8 bytes little-endian, the body.
//   'P' the text of the next page (pages in order from 1)
//   'F' the document could not be opened; the body is the reason
//   'M' after the pages: poppler lacked the CJK font data of a character collection its fonts
//       name (the body, e.g. "Adobe-Korea1"), so their text is missing; one frame per collection
//   'E' the end (empty body); output without it is broken
// Header-only: the helper program links nothing of this folder.
#include <cstdint>
#include <string>
#include <string_view>

namespace vornix::links::pdf_frames {

inline constexpr char kPage = 'P';
inline constexpr char kOpenFailed = 'F';
inline constexpr char kMissingFontData = 'M';
inline constexpr char kEnd = 'E';

inline std::string encode(char kind, std::string_view body) {
  std::string out(1, kind);
  std::uint64_t n = body.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  out.append(body);
  return out;
}

}  // namespace vornix::links::pdf_frames
