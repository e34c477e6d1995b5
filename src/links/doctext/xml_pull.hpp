#pragma once
// A small XML pull tokenizer for the parts of office documents. It reports start, end and empty
// element tags, text, CDATA and references (entity and character references each as an event of
// their own); attributes are read on demand. End tags must match their start tags, and a document
// that ends inside an element is malformed (a part cut short). The encoding comes from a
// byte-order mark or the declaration: UTF-8 or UTF-16 only. Line ends in text and
// CDATA come normalised (CR LF and a lone CR read as LF, as XML 1.0 reads them); a character
// reference such as "&#13;" is left to the caller and stays a CR.
//
// Namespace declarations are tracked, so that elements and attributes are told apart by the
// namespace their prefix is bound to, never by the prefix text: files from other writers bind
// other prefixes, and an extension element may share a local name with a main one.
//
// There is no DTD processing and no entity beyond the five predefined ones, and no recursion: a
// document type declaration is skipped, entity definitions are never expanded, and nesting costs
// one name on a stack per open element. Nesting and the declarations in scope are bounded (below);
// every event costs the same however deep it is and however many declarations are in scope.
//
// A read under a ReadStopScope (read_stop.hpp) ends with a fault once the scope's check says so.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vornix::links {

enum class XmlEvent { start, end, empty, text, cdata, reference, eof };

// A namespace by its name (URI), with the name the same vocabulary has in ISO strict documents
// when there is one: both are read alike.
struct XmlNamespace {
  std::string_view uri, strict_uri = {};
  bool matches(std::string_view name) const { return !name.empty() && (name == uri || name == strict_uri); }
};

// Far deeper than any office document nests, and than the declarations any writer puts in scope
// (a few dozen at the root, a few more on some elements).
inline constexpr std::size_t kMaxXmlDepth = 4096;
inline constexpr std::size_t kMaxXmlBindings = 16 * kMaxXmlDepth;
// Read in pieces, the most of a document held at once: one token (a tag, a text; in a sheet, a few
// kilobytes), or a UTF-16 document, which is converted whole.
inline constexpr std::size_t kMaxXmlWindow = std::size_t{16} << 20;

// `decoding`: the bytes could not be decoded (invalid UTF-8 or UTF-16, an encoding other than those
// two); `bound`: the document goes past a bound above, or the read was stopped; otherwise malformed
// markup. The text names the byte offset of the fault.
struct XmlFault {
  bool decoding = false;
  std::string text;
  bool bound = false;
};

class XmlPull {
 public:
  explicit XmlPull(std::string_view bytes);
  // The document read in pieces as it is walked, so that a large one is never held whole:
  // `read(buffer, size)` fills up to `size` bytes and gives how many, 0 at the end. The events,
  // and the faults with their byte offsets, are those of the whole document. A UTF-16 document is
  // read whole. `window`: the bytes read at a time (more while one token is larger).
  using Reader = std::function<std::size_t(char*, std::size_t)>;
  explicit XmlPull(Reader read, std::size_t window = 64 * 1024);
  // With a Reader: text longer than the window comes as several text events in a row rather than
  // as one that the window grows to hold (a document's paragraph may be a hundred megabytes). For
  // callers that append the pieces; a piece never ends inside a character or between CR and LF.
  void text_in_pieces() { text_in_pieces_ = true; }
  // Names and texts point into the input (or its converted copy held here); with a reader they
  // hold until the next call of next().
  XmlPull(const XmlPull&) = delete;
  XmlPull& operator=(const XmlPull&) = delete;

  std::expected<XmlEvent, XmlFault> next();

  // Element name of the last start, end or empty event, and its part after the first colon.
  std::string_view name() const { return name_; }
  std::string_view local_name() const {
    for (std::size_t i = 0; i < name_.size(); ++i)
      if (name_[i] == ':') return name_.substr(i + 1);
    return name_;
  }
  // The namespace name the last start, end or empty element's prefix is bound to ("" when none).
  std::string_view element_namespace() const { return resolve(prefix_of(name_)); }
  // Whether the last start, end or empty element is `local` in namespace `ns`.
  bool is(const XmlNamespace& ns, std::string_view local) const { return local_name() == local && in(ns); }
  // Whether it is in `ns` at all (its local name checked by the caller). Asked of every element
  // of a large sheet: the answer for the last prefix and namespace is kept until that prefix is
  // declared or its declaration ends.
  bool in(const XmlNamespace& ns) const {
    const std::string_view prefix = prefix_of(name_);
    if (&ns == cached_ns_ && prefix.size() == cached_prefix_.size() && (prefix.empty() || prefix == cached_prefix_)) {
      return cached_in_;
    }
    return in_uncached(ns, prefix);
  }
  // The raw value of the attribute `local` in namespace `ns` of the last start or empty tag, under
  // whatever prefix the document binds to it. Attributes without a prefix are in no namespace:
  // read them with attribute(name).
  std::optional<std::string_view> attribute(const XmlNamespace& ns, std::string_view local) const;

  // Content of the last text or CDATA event (valid UTF-8), or the body of the last reference
  // (between "&" and ";": "amp", "#65", "#x41").
  std::string_view text() const { return text_; }
  // The raw value of an attribute of the last start or empty tag, by its full name.
  std::optional<std::string_view> attribute(std::string_view name) const;
  // Calls f(name, raw value) for each attribute of the last start or empty tag, in order; stops at
  // the first malformed one. One scan where a tag's several attributes are wanted.
  template <class F>
  void each_attribute(F&& f) const {
    std::size_t p = 0;
    std::string_view key, value;
    while (scan_attribute(p, key, value)) f(key, value);
  }

 private:
  XmlFault fault(std::string what, std::size_t at, bool decoding = false) const;
  std::expected<std::optional<XmlEvent>, XmlFault> declaration(std::size_t at);  // "<!…", "<?…"
  // The event of the element tag at `at`; none at malformed markup, its fault in tag_fault_ (the
  // hot path: no result type to build for every tag).
  std::optional<XmlEvent> element_tag(std::size_t at);
  bool prepare();
  // Reading from a Reader: drops the bytes before `keep_from` and reads more after the rest (a
  // larger window when the rest fills it). False when there is nothing more to read.
  bool refill(std::size_t keep_from);
  // Reads the attribute at `p` and moves past it; false at the end or at a malformed attribute.
  bool scan_attribute(std::size_t& p, std::string_view& key, std::string_view& value) const;
  // Namespace declarations of the tag just read (false past kMaxXmlBindings), and their end with
  // the element.
  bool declare_namespaces(std::size_t depth);
  void end_scope();
  void forget_cached(std::string_view prefix) const {
    if (cached_ns_ && prefix == cached_prefix_) cached_ns_ = nullptr;
  }
  static std::string_view prefix_of(std::string_view qname) {
    for (std::size_t i = 0; i < qname.size(); ++i)
      if (qname[i] == ':') return qname.substr(0, i);
    return {};
  }
  std::string_view resolve(std::string_view prefix) const;
  bool in_uncached(const XmlNamespace& ns, std::string_view prefix) const;
  // Text or CDATA with CR LF and lone CRs made LF (a copy, only when there is a CR).
  void normalise_line_ends();

  std::string_view in_;
  std::string converted_;                // UTF-16 or legacy-encoded input as UTF-8
  std::optional<XmlFault> setup_fault_;  // returned by every call once set
  std::optional<XmlFault> tag_fault_;
  bool prepared_ = false;
  std::size_t until_stop_check_ = 0;  // events before the stop check is asked again
  std::size_t pos_ = 0;
  std::string_view name_, text_, attrs_;
  std::vector<std::string_view> open_;
  // With a Reader: the window the input is read into, the document's bytes before it, and copies
  // of the open elements' names that were in bytes since dropped (the bottom of open_).
  Reader read_;
  std::string window_;
  std::size_t window_size_ = 0, base_ = 0;
  bool exhausted_ = true;
  bool text_in_pieces_ = false;
  std::deque<std::string> held_names_;
  // In-scope declarations, innermost last: prefix ("" for the default), namespace name, the depth
  // of the element that made them (popped once that element has ended), and the declaration of
  // the same prefix that this one hides (kNone when none). `innermost_` holds each declared
  // prefix's innermost declaration: a prefix resolves in one look-up, never by a walk over the
  // declarations in scope.
  static constexpr std::size_t kNone = ~std::size_t{0};
  struct Binding {
    std::string prefix, uri;
    std::size_t depth, hides;
  };
  std::vector<Binding> bindings_;
  struct PrefixHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, PrefixHash, std::equal_to<>> innermost_;
  bool scope_ends_ = false;  // the last event ended an element: drop its declarations next time
  // The last answer of in(): nearly every element of a part has the same prefix and is asked
  // about the same namespace. None while cached_ns_ is null.
  mutable const XmlNamespace* cached_ns_ = nullptr;
  mutable std::string cached_prefix_;
  mutable bool cached_in_ = false;
  std::string normalised_;
};

// An attribute value as XML reads it: the five predefined entities and character references
// replaced, literal tabs and line ends (CR LF as one) made spaces; anything else is kept as written.
std::string xml_unescape(std::string_view raw);
// The marks a hexadecimal character reference may take: "&#x" only, as XML writes it, or "&#x" and "&#X".
enum class HexMark { lower, either };
// Appends the text of a reference event's body ("amp", "#65"); an unknown entity or a reference to
// no character gives nothing.
void append_reference(std::string& out, std::string_view body, HexMark mark = HexMark::either);

}  // namespace vornix::links
