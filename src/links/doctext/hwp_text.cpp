#include "links/doctext/hwp_text.hpp"

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "base/utf8.hpp"
#include "links/doctext/linked_gsf.hpp"
#include "links/doctext/part_names.hpp"
#include "links/doctext/read_stop.hpp"
#include "links/doctext/zip_xml_text.hpp"

namespace vornix::links {

namespace {

constexpr const char* kNotHwp = "not a 한글 (.hwp) file this version can read — ask for .hwpx or PDF";
constexpr unsigned kParaText = 67;

template <class T>
using GPtr = gsf_linked::Ptr<T>;

// The stream at `names` (a folder, then a stream in it), names compared without case.
GsfInput* ole_stream(GsfInfile* root, std::initializer_list<std::string_view> names) {
  static const gsf_linked::Api api;
  GPtr<GsfInput> at;
  GsfInfile* dir = root;
  for (const auto name : names) {
    if (!dir) return nullptr;
    at.reset(ole_child(api, dir, name));
    if (!at) return nullptr;
    dir = GSF_IS_INFILE(at.get()) ? GSF_INFILE(at.get()) : nullptr;
  }
  return at.release();
}

// The whole stream, or an error text. A stream that claims more bytes than the whole file holds
// is refused before anything is allocated.
Result<std::string> read_stream(GsfInput* in, gsf_off_t file_size) {
  const gsf_off_t size = gsf_input_size(in);
  if (size < 0 || size > file_size)
    return fail("can't read the stream " + std::string(gsf_input_name(in)) + ": it is larger than the file");
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size > 0 && !gsf_input_read(in, static_cast<std::size_t>(size), reinterpret_cast<guint8*>(bytes.data()))) {
    return fail("can't read the stream " + std::string(gsf_input_name(in)));
  }
  return bytes;
}

// Raw deflate, output capped at kMaxPartBytes (anything beyond is dropped unread).
Result<std::string> inflate_raw(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return fail("damaged document");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  out.resize(std::min<std::size_t>(std::max<std::size_t>(in.size() * 4, 4096), kMaxPartBytes));
  std::size_t have = 0;
  int rc = Z_OK;
  while (true) {
    if (have == out.size()) {
      if (out.size() >= kMaxPartBytes) break;
      out.resize(std::min<std::size_t>(out.size() * 2, kMaxPartBytes));
    }
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    zs.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&zs, Z_NO_FLUSH);
    have = out.size() - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_out == 0) continue;  // room is made above
    // Z_BUF_ERROR with output room left: the input ended before the end of the deflate stream.
    inflateEnd(&zs);
    return fail("damaged document");
  }
  inflateEnd(&zs);
  out.resize(have);
  return out;
}

std::uint32_t le32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

void append_units(const std::vector<char16_t>& units, std::string& out, TextRoom& room) {
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      u = 0xFFFD;
    }
    utf8::append(text, u);
  }
  room.append(out, text);
}

void para_text(std::string_view data, std::string& out, TextRoom& room) {
  // Every unit kept makes at least one byte of text: no more are gathered than the room can take.
  const std::size_t n = data.size() / 2;
  const std::size_t most = kKeptTextBytes + 1;
  std::vector<char16_t> units;
  units.reserve(std::min(n, most));
  std::size_t i = 0;
  // An object anchored in the text (a table, a drawing, a note, a header) has its own paragraphs
  // after this one; the words on either side of it are two words.
  bool apart = false;
  auto is_space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; };
  while (i < n && units.size() < most) {
    const auto u = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                         static_cast<unsigned char>(data[2 * i + 1]) << 8);
    if (u >= 32) {
      if (apart && !units.empty() && !is_space(units.back()) && !is_space(u)) units.push_back(u' ');
      apart = false;
      units.push_back(u);
      ++i;
      continue;
    }
    const std::size_t before = units.size();
    std::size_t step = 1;
    switch (u) {
      case 11: case 15: case 16: case 17: apart = true; step = 8; break;
      case 9: units.push_back(u'\t'); step = 8; break;
      case 10: case 13: units.push_back(u'\n'); break;
      case 24: units.push_back(u'-'); break;
      case 30: case 31: units.push_back(u' '); break;
      case 0: case 25: case 26: case 27: case 28: case 29: break;
      default: step = 8; break;  // 1–8, 12, 14, 18–23: other inline and extended controls
    }
    if (units.size() != before) apart = false;
    i += step;
  }
  append_units(units, out, room);
  if (out.empty() || out.back() != '\n') room.append(out, '\n');
}

void walk_records(std::string_view s, std::string& out, TextRoom& room) {
  std::size_t pos = 0;
  while (s.size() - pos >= 4 && !room.full()) {
    const std::uint32_t header = le32(s, pos);
    const unsigned tag = header & 0x3FF;
    std::uint64_t size = header >> 20;
    std::size_t data = pos + 4;
    if (size == 0xFFF) {
      if (s.size() - pos < 8) return;
      size = le32(s, pos + 4);
      data = pos + 8;
    }
    // 64-bit sums of a 32-bit size and an in-memory offset cannot wrap.
    const std::uint64_t end = static_cast<std::uint64_t>(data) + size;
    if (end > s.size()) return;
    if (tag == kParaText) para_text(s.substr(data, static_cast<std::size_t>(size)), out, room);
    pos = static_cast<std::size_t>(end);
  }
}

Result<std::string> read_from(GsfInput* input) {
  gsf_linked::init();
  const gsf_off_t file_size = gsf_input_size(input);
  GError* err = nullptr;
  GPtr<GsfInfile> ole(gsf_infile_msole_new(input, &err));
  if (err) g_error_free(err);
  if (!ole) return fail(kNotHwp);

  GPtr<GsfInput> header(ole_stream(ole.get(), {"FileHeader"}));
  if (!header) return fail("not a 한글 5 document");
  auto head = read_stream(header.get(), file_size);
  if (!head || head->size() < 40 || head->compare(0, 17, "HWP Document File") != 0) return fail("not a 한글 5 document");
  const auto props = static_cast<unsigned char>((*head)[36]);
  if (props & 2) return fail("the document is password-protected");
  if (props & 4) return fail("a 배포용 (distribution) document: its text is locked. Ask for a PDF or .hwpx copy");
  const bool compressed = props & 1;

  std::string out;
  TextRoom room;
  for (unsigned n = 0;; ++n) {
    // A section may inflate to 100 MiB, and a document may have any number of them.
    if (read_stopped()) return fail(kReadStoppedText);
    const std::string name = "Section" + std::to_string(n);
    GPtr<GsfInput> section(ole_stream(ole.get(), {"BodyText", name}));
    if (!section) break;
    auto bytes = read_stream(section.get(), file_size);
    if (!bytes) return fail(std::move(bytes.error()));
    if (compressed) {
      auto inflated = inflate_raw(*bytes);
      if (!inflated) return fail(std::move(inflated.error()));
      *bytes = std::move(*inflated);
    }
    walk_records(*bytes, out, room);
    if (room.full()) break;
  }
  if (utf8::trim(out).empty()) return fail("no text found in the document");
  return out;
}

}  // namespace

Result<std::string> read_hwp_text(const std::filesystem::path& path) {
  gsf_linked::init();
  GError* err = nullptr;
  GPtr<GsfInput> input(gsf_input_stdio_new(path.c_str(), &err));
  if (err) g_error_free(err);
  if (!input) return fail(kNotHwp);
  return read_from(input.get());
}

Result<std::string> read_hwp_text_from_memory(std::string_view bytes) {
  gsf_linked::init();
  GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                            static_cast<gsf_off_t>(bytes.size()), FALSE));
  if (!input) return fail(kNotHwp);
  return read_from(input.get());
}

}  // namespace vornix::links
