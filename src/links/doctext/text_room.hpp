#pragma once
// The bound on a document's text, held while the readers build it: a document of one huge
// paragraph (a few kilobytes deflated) must not become a text of a hundred megabytes before anyone
// looks at its length. Readers keep at most kKeptTextBytes; a text longer than kTextLimit was cut,
// and cut_document_text() cuts it to the limit and says so.
#include <cstddef>
#include <string>
#include <string_view>

namespace vornix::links {

inline constexpr std::size_t kTextLimit = 4'000'000;
// The limit and one character more: a text cut at the limit is told by its length alone.
inline constexpr std::size_t kKeptTextBytes = kTextLimit + 4;

// The bytes a reader may still keep. What does not fit is cut at a character's start and the
// room is full from then on.
class TextRoom {
 public:
  explicit TextRoom(std::size_t bytes = kKeptTextBytes) : left_(bytes) {}
  // How many bytes of `text` to keep (all of it, or its longest prefix of whole characters that
  // fits), charged.
  std::size_t take(std::string_view text);
  void append(std::string& out, std::string_view text) { out.append(text.substr(0, take(text))); }
  void append(std::string& out, char c) {
    if (take(std::string_view(&c, 1))) out.push_back(c);
  }
  bool full() const { return full_; }

 private:
  std::size_t left_;
  bool full_ = false;
};

// The longest document text: the limit and the line that says the text was cut.
inline constexpr std::size_t kMaxDocumentTextBytes = kTextLimit + 64;

// A text cut to `bytes` at a character's start when it is longer. True when it was.
bool cut_text_to(std::string& text, std::size_t bytes);
// A reader's text cut to kTextLimit so.
inline bool cut_to_text_limit(std::string& text) { return cut_text_to(text, kTextLimit); }
// The line that ends a document text cut at the limit.
std::string text_cut_note();

}  // namespace vornix::links
