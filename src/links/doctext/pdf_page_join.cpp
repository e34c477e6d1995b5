#include "links/doctext/pdf_page_join.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf8.hpp"
#include "links/doctext/pdf_frames.hpp"
#include "platform/memory.hpp"

namespace vornix::links {

PdfPageJoin::PdfPageJoin(std::size_t reserve) : reserved_(reserve > 0) { text_.reserve(reserve); }

bool PdfPageJoin::feed(std::string_view bytes) {
  while (!bytes.empty() && !broken_) {
    if (ended_) {
      broken_ = true;  // bytes after the end
      break;
    }
    if (header_have_ < kHeader) {
      const std::size_t take = std::min(kHeader - header_have_, bytes.size());
      std::memcpy(header_ + header_have_, bytes.data(), take);
      header_have_ += take;
      bytes.remove_prefix(take);
      if (header_have_ < kHeader) break;
      body_left_ = 0;
      for (int i = 0; i < 8; ++i)
        body_left_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(header_[1 + i])) << (8 * i);
      body_.clear();
    } else {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, bytes.size()));
      body_.append(bytes.substr(0, take));
      body_left_ -= take;
      bytes.remove_prefix(take);
    }
    if (body_left_ == 0) {
      if (!frame_done()) broken_ = true;
      header_have_ = 0;
    }
  }
  return !broken_;
}

void PdfPageJoin::make_present(std::size_t bytes) {
  // The room taken at once is made present a quarter of a megabyte at a time, in one call each: a
  // fault per page as the text first touches it costs more than the text's own copy. (A text that
  // grows by copying moves, and is left to the faults.)
  constexpr std::size_t kStep = 256 * 1024;
  const std::size_t until = std::min(bytes, text_.capacity());
  if (!reserved_ || until <= present_) return;
  const auto base = reinterpret_cast<std::uintptr_t>(text_.data());
  const std::size_t to = std::min<std::size_t>((base + until + kStep - 1) / kStep * kStep - base, text_.capacity());
  platform::make_present(text_.data() + present_, to - present_);
  present_ = to;
}

bool PdfPageJoin::frame_done() {
  switch (header_[0]) {
    case pdf_frames::kPage: {
      if (open_failed_ || missing_font_data_ || !utf8::is_valid(body_)) return false;
      if (!utf8::trim(body_).empty()) any_text_ = true;
      ++pages_;
      make_present(text_.size() + body_.size() + 32);
      room_.append(text_, "\n## Page " + std::to_string(pages_) + "\n");
      room_.append(text_, body_);
      return true;
    }
    case pdf_frames::kOpenFailed:
      if (open_failed_ || pages_ > 0) return false;
      open_failed_ = true;
      open_failure_ = body_;
      return true;
    case pdf_frames::kMissingFontData:
      if (open_failed_) return false;
      missing_font_data_ = true;
      return true;
    case pdf_frames::kEnd:
      if (!body_.empty()) return false;
      ended_ = true;
      return true;
    default: return false;
  }
}

}  // namespace vornix::links
