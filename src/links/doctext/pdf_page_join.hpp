#pragma once
// The helper's frames (pdf_frames.hpp) taken as they arrive, in pieces of any size, and its pages
// joined into one text as they come: the reader never holds the helper's whole output, only the
// text it keeps and the page being read.
#include <cstdint>
#include <string>
#include <string_view>

#include "links/doctext/text_room.hpp"

namespace vornix::links {

class PdfPageJoin {
 public:
  // `reserve`: room taken for the text at once. Pages untouched cost nothing, and the text then
  // grows without being copied.
  explicit PdfPageJoin(std::size_t reserve = 0);

  // The next bytes of the output; false once they cannot be the helper's (and from then on).
  bool feed(std::string_view bytes);
  // Whether the output was whole: its end frame came, and nothing after it.
  bool ended() const { return ended_ && !broken_; }

  // "\n## Page {n}\n{text}" for each page, cut to kKeptTextBytes (before tidying).
  std::string& text() { return text_; }
  std::size_t pages() const { return pages_; }
  bool any_text() const { return any_text_; }
  bool open_failed() const { return open_failed_; }
  const std::string& open_failure() const { return open_failure_; }
  bool missing_font_data() const { return missing_font_data_; }

 private:
  bool frame_done();
  void make_present(std::size_t bytes);

  static constexpr std::size_t kHeader = 9;
  char header_[kHeader] = {};
  std::size_t header_have_ = 0;
  std::uint64_t body_left_ = 0;
  std::string body_;  // the frame being read
  bool ended_ = false, broken_ = false;

  std::string text_;
  bool reserved_;
  std::size_t present_ = 0;  // how much of the text's room is made present
  TextRoom room_;
  std::size_t pages_ = 0;
  bool any_text_ = false;
  bool open_failed_ = false;
  std::string open_failure_;
  bool missing_font_data_ = false;
};

}  // namespace vornix::links
