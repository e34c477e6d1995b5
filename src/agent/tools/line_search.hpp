#pragma once
// Finding the lines of one file that match a regular expression (RE2 syntax, tested one line at a
// time). Strings that every match must hold are looked for first, so most of a file is passed over
// at memchr speed and only the lines holding one are given to the expression.
#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::agent::tools {

struct FileHits {
  std::size_t total = 0;
  std::vector<std::string> shown;  // "{line}: {text}" (the caller puts the path in front)
};

class LineSearch {
 public:
  explicit LineSearch(std::string_view pattern);
  // A searcher of its own for another thread (RE2 shares its lazily built automaton between
  // threads behind a lock); what was worked out from the pattern is copied, not worked out again.
  LineSearch(const LineSearch& other);
  LineSearch& operator=(const LineSearch&) = delete;
  ~LineSearch();

  bool ok() const { return line_.ok(); }
  const std::string& error() const { return line_.error(); }

  // Counts the matching lines of a file's bytes as read from the disk and keeps the first `keep`
  // of them. Invalid UTF-8 is matched and shown as the text loader decodes it (each bad sequence
  // one U+FFFD), so the answer is that of the decoded text.
  FileHits search(std::string_view bytes, std::size_t keep) const;

  struct Needle;

 private:
  void search_whole(std::string_view text, std::size_t keep, FileHits& hits) const;
  void search_candidates(std::string_view bytes, std::size_t keep, FileHits& hits) const;

  std::string pattern_;
  RE2 line_;
  std::unique_ptr<RE2> whole_;
  std::vector<Needle> needles_;  // a matching line holds at least one of them; empty: none known
  bool literal_ = false;         // the pattern is its only needle: every line holding it matches
};

}  // namespace vornix::agent::tools
