// Legacy Excel workbooks: BIFF8 records (Excel 97 and later) in the "Workbook" stream of an OLE
// compound file, or BIFF5 (Excel 5 and 95) in its "Book" stream, whose texts are bytes in the
// workbook's code page. Globals give the sheets, the date system, number formats, cell styles and shared
// strings; each sheet's records start where its BOUNDSHEET8 record says.
//
// libgsf (and the glib, gio and libxml2 it brings) is loaded the first time an xls is opened, not
// at process start: reading any other format never pays for it.
#include <dlfcn.h>
#include <gsf/gsf.h>
#include <unicode/ucnv.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "links/doctext/encrypted_package.hpp"
#include "links/doctext/part_names.hpp"
#include "links/doctext/zip_xml_text.hpp"
#include "links/sheets/icu_runtime.hpp"
#include "links/doctext/read_stop.hpp"
#include "links/sheets/readers.hpp"
#include "links/sheets/shared_strings.hpp"

namespace vornix::links {

namespace {

constexpr const char* kNotXls = "not an Excel 97-2003 workbook";
constexpr const char* kPasswordProtected = "the workbook is password-protected";
constexpr const char* kOld = "only Excel 97 and later workbooks can be read";
constexpr const char* kDamaged = "the workbook is damaged (a record runs past the end of its stream)";

enum : std::uint16_t {
  kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F, kContinue = 0x003C,
  kCodePage = 0x0042,
  kBoundSheet = 0x0085, kMulRk = 0x00BD, kRString = 0x00D6, kXf = 0x00E0, kSst = 0x00FC, kLabelSst = 0x00FD,
  kNumber = 0x0203, kLabel = 0x0204, kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E, kFormat = 0x041E,
  kBof = 0x0809,
};

// The libgsf and glib calls this reader makes, from the library loaded at run time.
struct Gsf {
  decltype(&::gsf_init) init = nullptr;
  decltype(&::gsf_input_stdio_new) input_stdio_new = nullptr;
  decltype(&::gsf_input_memory_new) input_memory_new = nullptr;
  decltype(&::gsf_infile_msole_new) infile_msole_new = nullptr;
  decltype(&::gsf_infile_num_children) num_children = nullptr;
  decltype(&::gsf_infile_name_by_index) name_by_index = nullptr;
  decltype(&::gsf_infile_child_by_index) child_by_index = nullptr;
  decltype(&::gsf_input_size) input_size = nullptr;
  decltype(&::gsf_input_read) input_read = nullptr;
  decltype(&::g_object_unref) object_unref = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
};

// Loaded and initialised once; none when the library or one of its calls is missing.
const Gsf* gsf() {
  static const Gsf* const loaded = []() -> const Gsf* {
    void* lib = dlopen(VORNIX_GSF_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return nullptr;
    static Gsf api;
    bool complete = true;
    const auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      complete = complete && fn;
    };
    bind(api.init, "gsf_init");
    bind(api.input_stdio_new, "gsf_input_stdio_new");
    bind(api.input_memory_new, "gsf_input_memory_new");
    bind(api.infile_msole_new, "gsf_infile_msole_new");
    bind(api.num_children, "gsf_infile_num_children");
    bind(api.name_by_index, "gsf_infile_name_by_index");
    bind(api.child_by_index, "gsf_infile_child_by_index");
    bind(api.input_size, "gsf_input_size");
    bind(api.input_read, "gsf_input_read");
    bind(api.object_unref, "g_object_unref");
    bind(api.error_free, "g_error_free");
    if (!complete) return nullptr;  // the handle stays open: nothing else is unloaded either
    api.init();
    return &api;
  }();
  return loaded;
}

// ICU's converters, loaded when a BIFF5 workbook needs one (as libgsf above: reading other
// workbooks never loads ICU).
struct IcuConvert {
  decltype(&::ucnv_open) open = nullptr;
  decltype(&::ucnv_toUChars) to_uchars = nullptr;
  decltype(&::ucnv_close) close = nullptr;
};

const IcuConvert* icu_convert() {
  return icu_api<IcuConvert>([](IcuConvert& api) {
    return bind_icu(api.open, VORNIX_ICU_NAME(ucnv_open)) && bind_icu(api.to_uchars, VORNIX_ICU_NAME(ucnv_toUChars)) &&
           bind_icu(api.close, VORNIX_ICU_NAME(ucnv_close));
  });
}

// Byte strings of a BIFF5 workbook in its code page (the CODEPAGE record; Windows-1252 when there
// is none). Bytes that the code page does not map become U+FFFD.
class CodePage {
 public:
  CodePage() = default;
  CodePage(const CodePage&) = delete;
  CodePage& operator=(const CodePage&) = delete;
  ~CodePage() {
    if (conv_) icu_convert()->close(conv_);
  }
  void set(std::uint16_t id) {
    id_ = id;
    if (conv_) icu_convert()->close(conv_);
    conv_ = nullptr;
    opened_ = false;
  }
  void append(std::string& out, std::string_view bytes) {
    bool ascii = true;
    for (const char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
      out += bytes;
      return;
    }
    if (!opened_) open();
    if (!conv_) {
      for (const char c : bytes)
        utf8::append(out, static_cast<unsigned char>(c) < 0x80 ? static_cast<unsigned char>(c) : 0xFFFD);
      return;
    }
    std::u16string units(bytes.size() + 1, u'\0');  // a byte gives at most one unit in these code pages
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = icu_convert()->to_uchars(conv_, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                                               static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return;
    // ICU's UTF-16 in this machine's (little-endian) order.
    append_utf16le(out, reinterpret_cast<const unsigned char*>(units.data()), static_cast<std::size_t>(n));
  }

 private:
  void open() {
    opened_ = true;
    const IcuConvert* icu = icu_convert();
    if (!icu) return;
    // 0x8000 and 0x8001 are the Macintosh and Windows Western pages under other numbers.
    std::vector<std::string> names;
    if (id_ == 0x8000 || id_ == 10000) names = {"macintosh"};
    else if (id_ == 0x8001) names = {"windows-1252"};
    else names = {"windows-" + std::to_string(id_), "cp" + std::to_string(id_), "ibm-" + std::to_string(id_)};
    for (const auto& name : names) {
      UErrorCode status = U_ZERO_ERROR;
      conv_ = icu->open(name.c_str(), &status);
      if (U_SUCCESS(status) && conv_) return;
      conv_ = nullptr;
    }
  }
  std::uint16_t id_ = 1252;
  UConverter* conv_ = nullptr;
  bool opened_ = false;
};

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) gsf()->object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
std::uint32_t u32(std::string_view s, std::size_t at) {
  return static_cast<std::uint32_t>(u16(s, at)) | (static_cast<std::uint32_t>(u16(s, at + 2)) << 16);
}
double f64(std::string_view s, std::size_t at) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, s.data() + at, 8);
  return std::bit_cast<double>(bits);
}

// `count` characters, 8-bit (Latin-1) or UTF-16LE, cut at the end of the data.
void append_chars(std::string& out, std::string_view data, std::size_t count, bool wide) {
  if (wide) {
    append_utf16le(out, reinterpret_cast<const unsigned char*>(data.data()), std::min(count, data.size() / 2));
  } else {
    for (std::size_t i = 0; i < std::min(count, data.size()); ++i) {
      utf8::append(out, static_cast<unsigned char>(data[i]));
    }
  }
}

// A string with a 16-bit (or 8-bit, `short_count`) length and a flags byte, in one record.
std::string record_string(std::string_view data, bool short_count = false) {
  const std::size_t head = short_count ? 2 : 3;
  if (data.size() < head) return {};
  const std::size_t count = short_count ? static_cast<unsigned char>(data[0]) : u16(data, 0);
  const bool wide = static_cast<unsigned char>(data[head - 1]) & 1;
  std::string out;
  append_chars(out, data.substr(head), count, wide);
  return out;
}

// A BIFF5 string: a 16-bit (or 8-bit, `short_count`) length, then bytes in the code page.
std::string byte_string(std::string_view data, CodePage& page, bool short_count = false) {
  const std::size_t head = short_count ? 1 : 2;
  if (data.size() < head) return {};
  const std::size_t count = short_count ? static_cast<unsigned char>(data[0]) : u16(data, 0);
  std::string out;
  page.append(out, data.substr(head, count));
  return out;
}

struct Record {
  std::uint16_t type;
  std::string_view data;
};

// Records of a stream from an offset; a record longer than the stream ends it with an error.
class Records {
 public:
  Records(std::string_view stream, std::size_t at) : s_(stream), pos_(at) {}
  // none at the end of the stream; `damaged` tells a cut record apart.
  std::optional<Record> next() {
    if (pos_ + 4 > s_.size()) return std::nullopt;
    const std::uint16_t type = u16(s_, pos_), len = u16(s_, pos_ + 2);
    if (pos_ + 4 + len > s_.size()) {
      damaged_ = true;
      return std::nullopt;
    }
    Record r{type, s_.substr(pos_ + 4, len)};
    pos_ += 4u + len;
    return r;
  }
  std::optional<Record> peek() {
    const auto save = pos_;
    auto r = next();
    pos_ = save;
    return r;
  }
  bool damaged() const { return damaged_; }

 private:
  std::string_view s_;
  std::size_t pos_;
  bool damaged_ = false;
};

// The shared string table: the SST record and the CONTINUE records after it read as one run of
// bytes, except that characters cut by a record boundary go on after an option byte of their own.
class SstReader {
 public:
  explicit SstReader(std::vector<std::string_view> segments) : segs_(std::move(segments)) {}

  bool byte(std::uint8_t& b) {
    while (seg_ < segs_.size() && off_ >= segs_[seg_].size()) next_segment();
    if (seg_ >= segs_.size()) return false;
    b = static_cast<std::uint8_t>(segs_[seg_][off_++]);
    return true;
  }
  bool skip(std::uint64_t n) {
    while (n > 0) {
      while (seg_ < segs_.size() && off_ >= segs_[seg_].size()) next_segment();
      if (seg_ >= segs_.size()) return false;
      const std::uint64_t take = std::min<std::uint64_t>(n, segs_[seg_].size() - off_);
      off_ += static_cast<std::size_t>(take);
      n -= take;
    }
    return true;
  }
  bool chars(std::size_t count, bool wide, std::string& out) {
    while (count > 0) {
      if (seg_ < segs_.size() && off_ >= segs_[seg_].size()) {
        next_segment();
        if (seg_ >= segs_.size() || segs_[seg_].empty()) return false;
        wide = static_cast<unsigned char>(segs_[seg_][0]) & 1;
        off_ = 1;
      } else if (seg_ >= segs_.size()) {
        return false;
      }
      const std::string_view rest = segs_[seg_].substr(off_);
      const std::size_t take = std::min(count, wide ? rest.size() / 2 : rest.size());
      if (take == 0) {  // a lone byte of a wide character: the record is damaged
        off_ = segs_[seg_].size();
        if (seg_ + 1 >= segs_.size()) return false;
        continue;
      }
      append_chars(out, rest, take, wide);
      off_ += take * (wide ? 2 : 1);
      count -= take;
    }
    return true;
  }

 private:
  void next_segment() {
    ++seg_;
    off_ = 0;
  }
  std::vector<std::string_view> segs_;
  std::size_t seg_ = 0, off_ = 0;
};

// Records, or shared strings, between two looks at the read's stop.
constexpr unsigned kStopCheckRecords = 65'536;

// The strings of the SST record and its CONTINUE records into `strings`, unless the read is stopped
// or its budget spent on the way.
enum class SstEnd { read, stopped, over_budget };
SstEnd read_sst(Record sst, Records& after, SharedStrings& strings) {
  std::vector<std::string_view> segments{sst.data.size() >= 8 ? sst.data.substr(8) : std::string_view()};
  while (auto r = after.peek()) {
    if (r->type != kContinue) break;
    segments.push_back(r->data);
    after.next();
  }
  const std::uint32_t unique = sst.data.size() >= 8 ? u32(sst.data, 4) : 0;
  SstReader in(std::move(segments));
  unsigned until_stop_check = kStopCheckRecords;
  std::string text;
  for (std::uint32_t i = 0; i < unique; ++i) {
    if (--until_stop_check == 0) {
      until_stop_check = kStopCheckRecords;
      if (read_stopped()) return SstEnd::stopped;
    }
    std::uint8_t lo = 0, hi = 0, flags = 0;
    if (!in.byte(lo) || !in.byte(hi) || !in.byte(flags)) break;
    std::uint32_t runs = 0, ext = 0;
    if (flags & 8) {
      std::uint8_t a = 0, b = 0;
      if (!in.byte(a) || !in.byte(b)) break;
      runs = a | (b << 8);
    }
    if (flags & 4) {
      std::uint8_t b[4];
      if (!in.byte(b[0]) || !in.byte(b[1]) || !in.byte(b[2]) || !in.byte(b[3])) break;
      ext = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }
    text.clear();
    const bool ok = in.chars(static_cast<std::size_t>(lo | (hi << 8)), flags & 1, text);
    if (!strings.add(text)) return SstEnd::over_budget;
    if (!ok || !in.skip(std::uint64_t{runs} * 4) || !in.skip(ext)) break;
  }
  return SstEnd::read;
}

class XlsWorkbook final : public Workbook {
 public:
  explicit XlsWorkbook(std::string stream) : stream_(std::move(stream)) {}

  Result<void> load() {
    // Held whole while the workbook is open.
    if (!budget_.charge(stream_.size())) return fail(over_budget_text());
    Records in(stream_, 0);
    auto bof = in.next();
    if (!bof || bof->type != kBof || bof->data.size() < 4) return fail(kOld);
    if (u16(bof->data, 0) == 0x0500) biff5_ = true;
    else if (u16(bof->data, 0) != 0x0600) return fail(kOld);
    while (auto r = in.next()) {
      if (r->type == kEof) return {};
      switch (r->type) {
        case kFilePass: return fail(kPasswordProtected);
        case kCodePage:
          if (biff5_ && r->data.size() >= 2) page_.set(u16(r->data, 0));
          break;
        case kDateMode:
          if (r->data.size() >= 2) date1904_ = u16(r->data, 0) == 1;
          break;
        case kBoundSheet:
          // Worksheets only (type 0): macro sheets, chart sheets and modules are left out.
          if (r->data.size() >= 7 && static_cast<unsigned char>(r->data[5]) == 0) {
            names_.push_back(biff5_ ? byte_string(r->data.substr(6), page_, true)
                                    : record_string(r->data.substr(6), true));
            offsets_.push_back(u32(r->data, 0));
            if (!budget_.charge(names_.back().size() + 2 * sizeof(std::string))) return fail(over_budget_text());
          }
          break;
        case kFormat:
          if (r->data.size() >= 2) {
            styles_.add_format(u16(r->data, 0), biff5_ ? byte_string(r->data.substr(2), page_, true)
                                                       : record_string(r->data.substr(2)));
          }
          break;
        case kXf:
          if (r->data.size() >= 4) styles_.add_style(u16(r->data, 2));
          break;
        case kSst:
          switch (read_sst(*r, in, strings_)) {
            case SstEnd::stopped: return fail(kReadStoppedText);
            case SstEnd::over_budget: return fail(over_budget_text());
            case SstEnd::read: break;
          }
          break;
        default: break;
      }
    }
    return fail(kDamaged);
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<void> visit_cells(std::size_t index, const CellSink& sink) override {
    if (index >= offsets_.size() || offsets_[index] >= stream_.size()) return fail("its records are missing");
    Records in(stream_, offsets_[index]);
    auto bof = in.next();
    if (!bof || bof->type != kBof) return fail("its records are missing");
    int depth = 1;  // embedded charts bring BOF … EOF blocks of their own
    // A string formula waits for the STRING record after it; pending_row < 0: none.
    std::int32_t pending_row = -1, pending_col = 0;
    auto put = [&](std::string_view d, SheetCell v) {
      if (!is_empty(v)) sink({u16(d, 0), u16(d, 2), 1, 1, std::move(v)});
    };
    unsigned until_stop_check = kStopCheckRecords;
    while (auto r = in.next()) {
      if (--until_stop_check == 0) {
        until_stop_check = kStopCheckRecords;
        if (read_stopped()) return fail(kReadStoppedText);
      }
      if (budget_.over()) return fail(over_budget_text());
      const std::string_view d = r->data;
      if (r->type == kBof) ++depth;
      if (r->type == kEof && --depth == 0) return {};
      if (depth != 1) continue;
      switch (r->type) {
        case kLabelSst:
          if (d.size() >= 10) {
            const std::uint32_t i = u32(d, 6);
            SheetText text;
            if (i < strings_.size()) strings_.at(i, text);
            put(d, std::move(text));
          }
          break;
        case kLabel:
        case kRString:
          if (d.size() >= 6) put(d, text(d.substr(6)));
          break;
        case kNumber:
          if (d.size() >= 14) put(d, number_cell(f64(d, 6), styles_.kind(u16(d, 4)), date1904_));
          break;
        case kRk:
          if (d.size() >= 10) put(d, rk_cell(u32(d, 6), styles_.kind(u16(d, 4)), date1904_));
          break;
        case kMulRk:
          if (d.size() >= 6) {
            const std::uint16_t row = u16(d, 0), first = u16(d, 2);
            const std::size_t n = (d.size() - 6) / 6;
            for (std::size_t i = 0; i < n; ++i) {
              const std::size_t at = 4 + i * 6;
              sink({row, first + i, 1, 1, rk_cell(u32(d, at + 2), styles_.kind(u16(d, at)), date1904_)});
            }
          }
          break;
        case kBoolErr:
          if (d.size() >= 8) put(d, d[7] ? SheetCell(ErrorCell{}) : SheetCell(d[6] != 0));
          break;
        case kFormula:
          if (d.size() >= 14) {
            if (u16(d, 12) != 0xFFFF) {
              put(d, number_cell(f64(d, 6), styles_.kind(u16(d, 4)), date1904_));
            } else {
              switch (static_cast<unsigned char>(d[6])) {
                case 0: pending_row = u16(d, 0), pending_col = u16(d, 2); break;
                case 1: put(d, d[8] != 0); break;
                case 2: put(d, ErrorCell{}); break;
                case 3: put(d, std::string()); break;
                default: break;
              }
            }
          }
          break;
        case kString:
          if (pending_row >= 0) {
            sink({static_cast<std::uint64_t>(pending_row), static_cast<std::uint64_t>(pending_col), 1, 1, text(d)});
          }
          pending_row = -1;
          break;
        default: break;
      }
      // Shared and array formula records may stand between a formula and its string.
      if (r->type != kFormula && r->type != kString && r->type != kContinue && r->type != 0x04BC &&
          r->type != 0x0221) {
        pending_row = -1;
      }
    }
    return fail(in.damaged() ? kDamaged : "its records end early");
  }

 private:
  // A cell's string: flagged 8-bit or UTF-16 characters in BIFF8, code page bytes in BIFF5.
  std::string text(std::string_view d) { return biff5_ ? byte_string(d, page_) : record_string(d); }

  std::string stream_;
  bool biff5_ = false;
  CodePage page_;
  std::vector<std::string> names_;
  SharedStrings strings_{budget_};
  std::vector<std::uint32_t> offsets_;
  StyleFormats styles_;
  bool date1904_ = false;
};

Result<std::string> workbook_stream(const Gsf& g, GsfInput* input) {
  GError* err = nullptr;
  GPtr<GsfInfile> ole(g.infile_msole_new(input, &err));
  if (err) g.error_free(err);
  if (!ole) return fail(kNotXls);
  // Excel 5 and 95 wrote "Book"; stream names compare without case.
  GPtr<GsfInput> stream(ole_child(g, ole.get(), "Workbook"));
  if (!stream) stream.reset(ole_child(g, ole.get(), "Book"));
  if (!stream) return fail(holds_encrypted_package(g, ole.get()) ? kPasswordProtected : kNotXls);
  const gsf_off_t size = g.input_size(stream.get());
  if (size < 0 || size > g.input_size(input)) return fail("the workbook stream is larger than the file");
  // Held whole while its records are walked.
  if (static_cast<std::uint64_t>(size) > kMaxPartBytes) {
    return fail("too large to read (its workbook stream is " +
                std::to_string(megabytes_up(static_cast<std::uint64_t>(size))) + " MB; at most " +
                std::to_string(megabytes_up(kMaxPartBytes)) + " MB)");
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (size > 0 && !g.input_read(stream.get(), bytes.size(), reinterpret_cast<guint8*>(bytes.data()))) {
    return fail("can't read the workbook stream");
  }
  return bytes;
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path* path, std::string* memory) {
  const Gsf* g = gsf();
  if (!g) return fail("can't load the library that reads Excel 97-2003 workbooks");
  GPtr<GsfInput> input;
  if (path) {
    GError* err = nullptr;
    input.reset(g->input_stdio_new(path->c_str(), &err));
    if (err) {
      std::string text = err->message ? err->message : kNotXls;
      g->error_free(err);
      return fail(text);
    }
  } else {
    input.reset(g->input_memory_new(reinterpret_cast<const guint8*>(memory->data()),
                                    static_cast<gsf_off_t>(memory->size()), FALSE));
  }
  if (!input) return fail(kNotXls);
  auto stream = workbook_stream(*g, input.get());
  if (!stream) return fail(stream.error());
  auto book = std::make_unique<XlsWorkbook>(std::move(*stream));
  if (auto r = book->load(); !r) return fail(r.error());
  return std::unique_ptr<Workbook>(std::move(book));
}

bool is_encrypted_workbook(const std::filesystem::path* path, const std::string* memory) {
  // The signature first: a file of another kind never loads libgsf.
  if (!starts_as_compound_file(path ? file_head(*path, 8) : memory->substr(0, 8))) return false;
  const Gsf* g = gsf();
  if (!g) return false;
  GPtr<GsfInput> input;
  if (path) {
    GError* err = nullptr;
    input.reset(g->input_stdio_new(path->c_str(), &err));
    if (err) g->error_free(err);
  } else {
    input.reset(g->input_memory_new(reinterpret_cast<const guint8*>(memory->data()),
                                    static_cast<gsf_off_t>(memory->size()), FALSE));
  }
  if (!input) return false;
  GError* err = nullptr;
  GPtr<GsfInfile> ole(g->infile_msole_new(input.get(), &err));
  if (err) g->error_free(err);
  return ole && holds_encrypted_package(*g, ole.get());
}

}  // namespace vornix::links
