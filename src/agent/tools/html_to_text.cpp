#include "agent/tools/html_to_text.hpp"

#include <re2/re2.h>

#include "base/utf8.hpp"

namespace vornix::agent::tools {

namespace {

// Whole elements whose content is no text for a reader, each up to its nearest closing tag.
const RE2& hidden_elements() {
  static const RE2 re(
      R"((?is)<script\b.*?</script\s*>|<style\b.*?</style\s*>|<noscript\b.*?</noscript\s*>|<svg\b.*?</svg\s*>)"
      R"(|<head\b.*?</head\s*>)");
  return re;
}

// Tags that end a line: br, hr and the closing tags of the block elements.
const RE2& line_breaking_tags() {
  static const RE2 re(
      R"((?i)<\s*(br|/p|/div|/li|/h[1-6]|/tr|/section|/article|/pre|/blockquote|/table|/ul|/ol|hr)\b[^>]*>)");
  return re;
}

const RE2& any_tag() {
  static const RE2 re(R"((?s)<[^>]+>)");
  return re;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string::npos) break;
    out.append(text, at, found - at);
    out.append(to);
    at = found + from.size();
  }
  if (at == 0) return;
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string text(html);
  RE2::GlobalReplace(&text, hidden_elements(), "");
  RE2::GlobalReplace(&text, line_breaking_tags(), "\n");
  RE2::GlobalReplace(&text, any_tag(), "");
  // In this order: "&amp;lt;" ends up as "<".
  replace_all(text, "&nbsp;", " ");
  replace_all(text, "&amp;", "&");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  replace_all(text, "&quot;", "\"");
  replace_all(text, "&#39;", "'");
  replace_all(text, "&apos;", "'");

  std::string out;
  out.reserve(text.size());
  int blanks = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = utf8::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty()) {
      out.append(line);
      out += '\n';
      blanks = 0;
    } else if (++blanks == 1) {
      out += '\n';
    }
  }
  return out;
}

}  // namespace vornix::agent::tools
