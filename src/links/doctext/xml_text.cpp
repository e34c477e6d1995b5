#include "links/doctext/xml_text.hpp"

#include <algorithm>
#include <charconv>

#include "base/utf8.hpp"
#include "links/doctext/xml_pull.hpp"

namespace vornix::links {

const XmlTags WORD_TAGS{{"t"}, {"p"}, {"tr"}, {"tc"}, {"tab"}, {"br", "cr"}, {"tabs", "Fallback", "pPr", "rPr"}};
const XmlTags ODF_TAGS{{}, {"p", "h"}, {"table-row"}, {"table-cell"}, {"tab"}, {"line-break"}, {"annotation"}};
const XmlTags PPTX_TAGS{{"t"}, {"p"}, {"tr"}, {"tc"}, {"tab"}, {"br"}, {"Fallback"}};
const XmlTags HWPX_TAGS{{"t"}, {"p"}, {"tr"}, {"tc"}, {"tab"}, {"lineBreak"}, {}};

namespace {

bool in(const std::vector<std::string_view>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Splits at Unicode white space and joins the pieces with single spaces.
std::string fold_white_space(std::string_view text) {
  std::string out;
  std::size_t pos = 0, word = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (word == std::string_view::npos) return;
    if (!out.empty()) out.push_back(' ');
    out.append(text.substr(word, end - word));
    word = std::string_view::npos;
  };
  while (pos < text.size()) {
    const auto st = utf8::decode_at(text, pos);
    if (st.valid && utf8::is_white_space(st.value)) {
      flush(pos);
    } else if (word == std::string_view::npos) {
      word = pos;
    }
    pos += st.length;
  }
  flush(text.size());
  return out;
}

void append_reference(std::string_view body, std::string& out) {
  if (body.starts_with('#')) {
    std::string_view digits = body.substr(1);
    int base = 10;
    if (digits.starts_with('x')) digits.remove_prefix(1), base = 16;
    std::uint32_t value = 0;
    if (digits.empty()) return;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (ec != std::errc() || end != digits.data() + digits.size()) return;
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return;
    utf8::append(out, value);
    return;
  }
  if (body == "lt") out += '<';
  else if (body == "gt") out += '>';
  else if (body == "amp") out += '&';
  else if (body == "apos") out += '\'';
  else if (body == "quot") out += '"';
}

}  // namespace

Result<void> xml_to_text(std::string_view xml, const XmlTags& tags, std::string& out) {
  XmlPull pull(xml);
  std::size_t skip_depth = 0, text_depth = 0;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> cells;
  auto current = [&]() -> std::string& { return cells.empty() ? out : cells.back(); };
  auto break_char = [&] { return cells.empty() ? '\n' : ' '; };
  auto is_text = [&](std::string_view n) { return tags.text.empty() ? in(tags.paragraph, n) : in(tags.text, n); };

  while (true) {
    auto ev = pull.next();
    if (!ev) {
      if (ev.error().decoding) return fail(std::move(ev.error().text));
      return fail("damaged document: " + ev.error().text);
    }
    if (*ev == XmlEvent::eof) return {};
    if (skip_depth > 0) {
      if (*ev == XmlEvent::start) ++skip_depth;
      else if (*ev == XmlEvent::end) --skip_depth;
      continue;
    }
    switch (*ev) {
      case XmlEvent::start: {
        const auto n = pull.local_name();
        if (in(tags.skip, n)) {
          skip_depth = 1;
        } else if (is_text(n)) {
          ++text_depth;
        } else if (in(tags.row, n)) {
          rows.emplace_back();
        } else if (in(tags.cell, n)) {
          cells.emplace_back();
        }
        break;
      }
      case XmlEvent::end: {
        const auto n = pull.local_name();
        if (is_text(n) && text_depth > 0) --text_depth;
        if (in(tags.paragraph, n)) {
          current().push_back(break_char());
        } else if (in(tags.cell, n)) {
          std::string cell;
          if (!cells.empty()) {
            cell = std::move(cells.back());
            cells.pop_back();
          }
          if (!rows.empty()) rows.back().push_back(fold_white_space(cell));
        } else if (in(tags.row, n)) {
          std::vector<std::string> row;
          if (!rows.empty()) {
            row = std::move(rows.back());
            rows.pop_back();
          }
          std::string line = "| ";
          for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) line += " | ";
            line += row[i];
          }
          line += " |";
          current() += line;
          current().push_back(break_char());
        }
        break;
      }
      case XmlEvent::empty: {
        const auto n = pull.local_name();
        if (in(tags.tab, n)) current().push_back('\t');
        else if (in(tags.line_break, n) || in(tags.paragraph, n)) current().push_back(break_char());
        else if (n == "s" && tags.text.empty() && text_depth > 0) current().push_back(' ');
        break;
      }
      case XmlEvent::text:
      case XmlEvent::cdata:
        if (text_depth > 0) current() += pull.text();
        break;
      case XmlEvent::reference:
        if (text_depth > 0) append_reference(pull.text(), current());
        break;
      case XmlEvent::eof:
        return {};
    }
  }
}

}  // namespace vornix::links
