#include "links/doctext/xml_text.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/utf8.hpp"
#include "links/doctext/xml_namespaces.hpp"
#include "links/doctext/xml_pull.hpp"

namespace vornix::links {

namespace {

constexpr XmlNamespace kWordNs[] = {ns::kWord};
// Equations in Word documents and slides: their text is read as it always was.
constexpr XmlNamespace kMathNs[] = {{"http://schemas.openxmlformats.org/officeDocument/2006/math",
                                     "http://purl.oclc.org/ooxml/officeDocument/math"}};
constexpr XmlNamespace kCompatibilityNs[] = {ns::kMarkupCompatibility};
constexpr XmlNamespace kDrawingNs[] = {ns::kDrawing};
constexpr XmlNamespace kOdfTextNs[] = {ns::kOdfText};
constexpr XmlNamespace kOdfTableNs[] = {ns::kOdfTable};
constexpr XmlNamespace kOdfOfficeNs[] = {ns::kOdfOffice};
// The paragraph vocabulary of HWPX under the names its writers have given it.
constexpr XmlNamespace kHwpxNs[] = {{"http://www.hancom.co.kr/hwpml/2011/paragraph"},
                                    {"http://www.hancom.co.kr/hwpml/2016/paragraph"},
                                    {"http://www.owpml.org/owpml/2021/paragraph"},
                                    {"http://www.owpml.org/owpml/2024/paragraph"}};

}  // namespace

const XmlTags WORD_TAGS{
    .text = {{kWordNs, "t"}, {kMathNs, "t"}},
    .paragraph = {{kWordNs, "p"}},
    .row = {{kWordNs, "tr"}},
    .cell = {{kWordNs, "tc"}},
    .tab = {{kWordNs, "tab"}},
    .line_break = {{kWordNs, "br"}, {kWordNs, "cr"}},
    .skip = {{kWordNs, "tabs"}, {kCompatibilityNs, "Fallback"}, {kWordNs, "pPr"}, {kWordNs, "rPr"}}};
// The text of OpenDocument is the content of its paragraphs and headings. Tracked changes keep
// the words a deletion took out of the document: those are no text of it.
const XmlTags ODF_TAGS{.paragraph = {{kOdfTextNs, "p"}, {kOdfTextNs, "h"}},
                       .row = {{kOdfTableNs, "table-row"}},
                       .cell = {{kOdfTableNs, "table-cell"}},
                       .tab = {{kOdfTextNs, "tab"}},
                       .line_break = {{kOdfTextNs, "line-break"}},
                       .space = {{kOdfTextNs, "s"}},
                       .skip = {{kOdfOfficeNs, "annotation"}, {kOdfTextNs, "tracked-changes"}},
                       .note = {{kOdfTextNs, "note"}}};
// Tab stops (tabLst) hold tab elements that are no text.
const XmlTags PPTX_TAGS{.text = {{kDrawingNs, "t"}, {kMathNs, "t"}},
                        .paragraph = {{kDrawingNs, "p"}},
                        .row = {{kDrawingNs, "tr"}},
                        .cell = {{kDrawingNs, "tc"}},
                        .tab = {{kDrawingNs, "tab"}},
                        .line_break = {{kDrawingNs, "br"}},
                        .skip = {{kCompatibilityNs, "Fallback"}, {kDrawingNs, "tabLst"}}};
const XmlTags HWPX_TAGS{.text = {{kHwpxNs, "t"}},
                        .paragraph = {{kHwpxNs, "p"}},
                        .row = {{kHwpxNs, "tr"}},
                        .cell = {{kHwpxNs, "tc"}},
                        .tab = {{kHwpxNs, "tab"}},
                        .line_break = {{kHwpxNs, "lineBreak"}},
                        .space = {{kHwpxNs, "fwSpace"}, {kHwpxNs, "nbSpace"}},
                        .note = {{kHwpxNs, "footNote"}, {kHwpxNs, "endNote"}}};

namespace {

// The element just read, by namespace name and local name.
struct Element {
  std::string_view uri, local;
};

bool in(const std::vector<XmlTag>& list, const Element& e) {
  for (const auto& tag : list) {
    if (tag.local != e.local) continue;
    for (const auto& ns : tag.ns)
      if (ns.matches(e.uri)) return true;
  }
  return false;
}

// The text of a table cell or a note, split at Unicode white space and joined with single spaces
// as it comes in, and held in pieces: a nested table's text moves out through every cell around it
// without being copied or folded again, so a deep nest costs its size once, not once a level.
class FoldedText {
 public:
  // What it keeps is charged to `room`.
  explicit FoldedText(TextRoom& room) : room_(&room) {}
  // Text as the document has it.
  void put(std::string_view text) {
    raw_ += text.size();
    std::size_t pos = 0;
    while (pos < text.size()) {
      const auto st = utf8::decode_at(text, pos);
      if (st.valid && utf8::is_white_space(st.value)) {
        space_ = words_;
      } else {
        word(text.substr(pos, st.length));
      }
      pos += st.length;
    }
  }
  // Folded text: taken whole, its pieces moved.
  void put(FoldedText&& other) {
    raw_ += other.raw_;
    for (auto& piece : other.pieces_) {
      if (piece.empty()) continue;
      if (space_) room_->append(small_piece(), ' ');
      space_ = false;
      words_ = true;
      if (piece.size() < kSmallPiece) small_piece() += piece;
      else pieces_.push_back(std::move(piece));
    }
  }
  // White space to come before the next word (as a break or a tab would be).
  void space() {
    ++raw_;
    space_ = words_;
  }
  bool has_words() const { return words_; }
  bool ends_in_space() const { return space_; }
  std::size_t raw_size() const { return raw_; }
  void append_to(std::string& out) const {
    for (const auto& piece : pieces_) out += piece;
  }

 private:
  static constexpr std::size_t kSmallPiece = 4096;
  std::string& small_piece() {
    if (pieces_.empty() || pieces_.back().size() >= kSmallPiece) pieces_.emplace_back();
    return pieces_.back();
  }
  void word(std::string_view bytes) {
    std::string& piece = small_piece();
    if (space_) room_->append(piece, ' ');
    room_->append(piece, bytes);
    space_ = false;
    words_ = true;
  }
  TextRoom* room_;
  std::vector<std::string> pieces_;
  bool words_ = false, space_ = false;  // space_: white space since the last word
  std::size_t raw_ = 0;                 // bytes put, as the unfolded text would count them
};

// Where the walk writes: the part's output, or the folded text of the cell or note it is in.
class Sink {
 public:
  Sink(std::string& plain, TextRoom& room) : plain_(&plain), room_(&room) {}
  explicit Sink(FoldedText& folded) : folded_(&folded) {}
  void put(char c) {
    if (plain_) room_->append(*plain_, c);
    else if (c == ' ' || c == '\n' || c == '\t') folded_->space();
    else folded_->put(std::string_view(&c, 1));
  }
  void put(std::string_view text) {
    if (plain_) room_->append(*plain_, text);
    else folded_->put(text);
  }
  void put(FoldedText&& text) {
    if (plain_) text.append_to(*plain_);
    else folded_->put(std::move(text));
  }
  // Whether there is text and it does not end in a space, line feed or tab.
  bool ends_in_word() const {
    if (plain_) return !plain_->empty() && plain_->back() != ' ' && plain_->back() != '\n' && plain_->back() != '\t';
    return folded_->has_words() && !folded_->ends_in_space();
  }
  // Changes whenever anything is put.
  std::size_t mark() const { return plain_ ? plain_->size() : folded_->raw_size(); }

 private:
  std::string* plain_ = nullptr;
  TextRoom* room_ = nullptr;
  FoldedText* folded_ = nullptr;
};

}  // namespace

Result<void> xml_to_text(std::string_view xml, const XmlTags& tags, std::string& out) {
  XmlPull pull(xml);
  TextRoom room(SIZE_MAX);
  return xml_to_text(pull, tags, out, room);
}

Result<void> xml_to_text(XmlPull& pull, const XmlTags& tags, std::string& out, TextRoom& room) {
  std::size_t skip_depth = 0, text_depth = 0;
  std::vector<std::vector<FoldedText>> rows;
  // Text that goes somewhere else than `out` once its element ends: a table cell into its row, a
  // note after its paragraph, both with their white space folded. Notes waiting for their
  // paragraph's end are held by the frame (or, outside every frame, below) that the paragraph is in.
  struct Frame {
    bool cell = false;
    FoldedText text;
    std::size_t paragraphs = 0;
    std::vector<FoldedText> notes;
  };
  auto frame = [&](bool cell) { return Frame{cell, FoldedText(room), 0, {}}; };
  std::vector<Frame> frames;
  std::size_t out_paragraphs = 0;
  std::vector<FoldedText> out_notes;
  auto current = [&] { return frames.empty() ? Sink(out, room) : Sink(frames.back().text); };
  auto paragraphs = [&]() -> std::size_t& { return frames.empty() ? out_paragraphs : frames.back().paragraphs; };
  auto notes = [&]() -> std::vector<FoldedText>& { return frames.empty() ? out_notes : frames.back().notes; };
  auto break_char = [&] { return !frames.empty() && frames.back().cell ? ' ' : '\n'; };
  // Ends the text so far with a break unless it already ends in white space, so that what comes
  // next is not glued to it.
  auto set_apart = [&] {
    if (current().ends_in_word()) current().put(break_char());
  };
  // Where a note was taken out: the text after it, if any, is a word of its own. Kept while
  // nothing else was added to that frame.
  std::optional<std::pair<std::size_t, std::size_t>> note_gap;  // frame depth, mark of its text
  auto text_after_gap = [&](std::string_view text) {
    if (!note_gap || *note_gap != std::pair(frames.size(), current().mark())) return;
    note_gap.reset();
    const auto white = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
    if (current().ends_in_word() && !text.empty() && !white(text.front())) current().put(' ');
  };
  auto flush_notes = [&] {
    for (auto& note : notes()) {
      set_apart();
      current().put(std::move(note));
      current().put(break_char());
    }
    notes().clear();
  };
  auto take_frame = [&](bool cell) -> std::optional<FoldedText> {
    if (frames.empty() || frames.back().cell != cell) return std::nullopt;
    Frame f = std::move(frames.back());
    frames.pop_back();
    for (auto& note : f.notes) {
      f.text.space();
      f.text.put(std::move(note));
    }
    return std::move(f.text);
  };
  auto is_text = [&](const Element& n) { return tags.text.empty() ? in(tags.paragraph, n) : in(tags.text, n); };
  std::string entity;

  while (true) {
    auto ev = pull.next();
    if (!ev) {
      if (ev.error().decoding || ev.error().bound) return fail(std::move(ev.error().text));
      return fail("damaged document: " + ev.error().text);
    }
    if (*ev == XmlEvent::eof) break;
    if (skip_depth > 0) {
      if (*ev == XmlEvent::start) ++skip_depth;
      else if (*ev == XmlEvent::end) --skip_depth;
      continue;
    }
    switch (*ev) {
      case XmlEvent::start: {
        const Element n{pull.element_namespace(), pull.local_name()};
        if (in(tags.paragraph, n)) {
          // (In a note, its citation comes before its first paragraph.)
          if (paragraphs() > 0 || (!frames.empty() && !frames.back().cell)) set_apart();
          ++paragraphs();
        }
        if (in(tags.skip, n)) {
          skip_depth = 1;
        } else if (in(tags.tab, n)) {
          current().put('\t');
          skip_depth = 1;
        } else if (in(tags.line_break, n)) {
          current().put(break_char());
          skip_depth = 1;
        } else if (in(tags.space, n)) {
          if (text_depth > 0) current().put(' ');
          skip_depth = 1;
        } else if (in(tags.note, n)) {
          frames.push_back(frame(false));
        } else if (is_text(n)) {
          ++text_depth;
        } else if (in(tags.row, n)) {
          rows.emplace_back();
        } else if (in(tags.cell, n)) {
          frames.push_back(frame(true));
        }
        break;
      }
      case XmlEvent::end: {
        const Element n{pull.element_namespace(), pull.local_name()};
        if (is_text(n) && text_depth > 0) --text_depth;
        if (in(tags.paragraph, n)) {
          current().put(break_char());
          if (paragraphs() > 0) --paragraphs();
          if (paragraphs() == 0) flush_notes();
        } else if (in(tags.note, n)) {
          if (auto note = take_frame(false)) {
            note_gap = std::pair(frames.size(), current().mark());
            if (note->has_words()) notes().push_back(std::move(*note));
            if (paragraphs() == 0) flush_notes();
          }
        } else if (in(tags.cell, n)) {
          FoldedText cell = take_frame(true).value_or(FoldedText(room));
          if (!rows.empty()) rows.back().push_back(std::move(cell));
        } else if (in(tags.row, n)) {
          std::vector<FoldedText> row;
          if (!rows.empty()) {
            row = std::move(rows.back());
            rows.pop_back();
          }
          // "| ", the cells joined by " | ", and " |".
          set_apart();
          Sink line = current();
          line.put("| ");
          for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) line.put(" | ");
            line.put(std::move(row[i]));
          }
          line.put(" |");
          line.put(break_char());
        }
        break;
      }
      case XmlEvent::empty: {
        const Element n{pull.element_namespace(), pull.local_name()};
        if (in(tags.tab, n)) current().put('\t');
        else if (in(tags.line_break, n) || in(tags.paragraph, n)) current().put(break_char());
        else if (in(tags.space, n) && text_depth > 0) current().put(' ');
        break;
      }
      case XmlEvent::text:
      case XmlEvent::cdata:
        if (text_depth > 0) {
          text_after_gap(pull.text());
          current().put(pull.text());
        }
        break;
      case XmlEvent::reference:
        if (text_depth > 0) {
          text_after_gap("&");  // any reference is taken for a character that is not white space
          entity.clear();
          append_reference(entity, pull.text(), HexMark::lower);
          current().put(entity);
        }
        break;
      case XmlEvent::eof:
        break;
    }
  }
  // Notes whose paragraph never ended (frames still open are dropped, as their cells are).
  frames.clear();
  flush_notes();
  return {};
}

}  // namespace vornix::links
