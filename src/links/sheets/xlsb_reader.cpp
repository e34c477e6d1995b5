// Excel binary workbooks (xlsb): the OOXML package with binary parts. Each part is a run of
// records, each a type and a length written as 7-bit groups, then the data.
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "links/doctext/read_stop.hpp"
#include "links/sheets/office_workbook.hpp"

namespace vornix::links {

namespace {

enum : std::uint32_t {
  kRowHdr = 0x0000, kCellBlank = 0x0001, kCellRk = 0x0002, kCellError = 0x0003, kCellBool = 0x0004,
  kCellReal = 0x0005, kCellSt = 0x0006, kCellIsst = 0x0007, kFmlaString = 0x0008, kFmlaNum = 0x0009,
  kFmlaBool = 0x000A, kFmlaError = 0x000B, kSstItem = 0x0013, kFmt = 0x002C, kXf = 0x002F,
  kCellRString = 0x003E, kWbProp = 0x0099, kBundleSh = 0x009C, kBeginCellXfs = 0x0269, kEndCellXfs = 0x026A,
};

constexpr const char* kDamaged = "a record runs past the end of its part";
// Records between two looks at the read's stop.
constexpr unsigned kStopCheckRecords = 65'536;

struct Record {
  std::uint32_t type;
  std::string_view data;
};

// The records of a part, read in pieces as they are walked: a large part is never held whole, only
// the record at hand (whose room is charged to the read's budget past the first 64 KiB).
class Records {
 public:
  using Reader = std::function<std::size_t(char*, std::size_t)>;
  Records(Reader read, ReadBudget& budget) : read_(std::move(read)), budget_(budget) {}
  // A part held whole.
  Records(std::string_view part, ReadBudget& budget)
      : Records(
            [part](char* out, std::size_t n) mutable {
              n = std::min(n, part.size());
              std::memcpy(out, part.data(), n);
              part.remove_prefix(n);
              return n;
            },
            budget) {}
  ~Records() { budget_.release(charged_); }
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  // None at the end; damaged() tells a cut record apart, and the budget one that could not be held.
  // The record's data lasts until the next call.
  std::optional<Record> next() {
    if (!have(1)) return std::nullopt;
    std::uint32_t type = 0, len = 0;
    if (!varint(type, 2) || !varint(len, 4) || !have(len)) {
      damaged_ = !budget_.over();
      return std::nullopt;
    }
    Record r{type, std::string_view(buf_.data() + pos_, len)};
    pos_ += len;
    return r;
  }
  bool damaged() const { return damaged_; }

 private:
  static constexpr std::size_t kWindow = 64 * 1024;

  // Whether `n` bytes from pos_ are at hand, reading more as needed.
  bool have(std::size_t n) {
    if (end_ - pos_ >= n) return true;
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (buf_.size() < std::max(n, kWindow)) {
      const std::size_t size = std::max(n, kWindow);
      if (size > kWindow) {
        if (!budget_.charge(size - std::max(buf_.size(), kWindow))) return false;
        charged_ += size - std::max(buf_.size(), kWindow);
      }
      buf_.resize(size);
    }
    while (end_ < n) {
      const std::size_t got = read_(buf_.data() + end_, buf_.size() - end_);
      if (got == 0) return false;
      end_ += got;
    }
    return true;
  }
  bool varint(std::uint32_t& out, int max_bytes) {
    out = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (!have(1)) return false;
      const auto b = static_cast<unsigned char>(buf_[pos_++]);
      out |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return true;  // the last byte's high bit only marks the end
  }

  Reader read_;
  ReadBudget& budget_;
  std::string buf_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t charged_ = 0;
  bool damaged_ = false;
};

std::uint32_t u32(std::string_view s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}
std::uint16_t u16(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
double f64(std::string_view s, std::size_t at) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, s.data() + at, 8);
  return std::bit_cast<double>(bits);
}

// A length-prefixed UTF-16 string at `at`; none when it does not fit (or is the null string).
std::optional<std::string> wide_string(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  const std::uint32_t count = u32(s, at);
  if (count > (s.size() - at - 4) / 2) return std::nullopt;
  std::string out;
  append_utf16le(out, reinterpret_cast<const unsigned char*>(s.data() + at + 4), count);
  return out;
}

class XlsbWorkbook final : public OfficeWorkbook {
 public:
  explicit XlsbWorkbook(ZipParts zip) : OfficeWorkbook(std::move(zip)) {}

  Result<void> load() {
    auto package = open_workbook("xl/workbook.bin", "Excel binary workbook");
    if (!package) return fail(package.error());
    const std::string& workbook_part = package->part;
    const auto* rels = &package->rels;
    Records in(package->bytes, budget_);
    while (auto r = in.next()) {
      if (r->type == kWbProp && r->data.size() >= 4) {
        date1904_ = u32(r->data, 0) & 1;
      } else if (r->type == kBundleSh && r->data.size() >= 8) {
        const auto rid = wide_string(r->data, 8);
        if (!rid) continue;
        // The name follows the relationship id's code units.
        const auto name = wide_string(r->data, 12 + 2 * std::size_t{u32(r->data, 8)});
        const auto rel = rels->find(*rid);
        if (!name || rel == rels->end() || rel->second.type != "worksheet") continue;
        if (!add_sheet(*name, rel->second.target)) return fail(over_budget_text());
      }
    }
    if (in.damaged()) return fail(workbook_part + ": " + kDamaged);
    if (budget_.over()) return fail(over_budget_text());
    return {};
  }

  Result<void> visit_cells(std::size_t index, const CellSink& sink) override {
    if (auto r = prepare_sheet(index); !r) return fail(r.error());
    // Walked as it is inflated: the sheet's records are never held whole.
    auto stream = zip_.stream(parts_[index]);
    if (!stream) return fail(stream.error());
    if (!*stream) return fail("its part " + parts_[index] + " is missing");
    PartStream& part = **stream;
    std::uint64_t row = 0;
    Records in([&part](char* p, std::size_t n) { return part.read(p, n); }, budget_);
    unsigned until_stop_check = kStopCheckRecords;
    while (auto r = in.next()) {
      if (--until_stop_check == 0) {
        until_stop_check = kStopCheckRecords;
        if (read_stopped()) return fail(kReadStoppedText);
      }
      const std::string_view d = r->data;
      if (r->type == kRowHdr) {
        if (d.size() >= 4) row = u32(d, 0);
        continue;
      }
      if (r->type > kFmlaError && r->type != kCellRString) continue;
      if (r->type == kCellBlank || d.size() < 8) continue;
      const std::uint64_t col = u32(d, 0);
      const NumberKind kind = styles_.kind(u32(d, 4) & 0xFFFFFF);
      SheetCell value;
      switch (r->type) {
        case kCellRk:
          if (d.size() >= 12) value = rk_cell(u32(d, 8), kind, date1904_);
          break;
        case kCellError:
        case kFmlaError: value = ErrorCell{}; break;
        case kCellBool:
        case kFmlaBool:
          if (d.size() >= 9) value = d[8] != 0;
          break;
        case kCellReal:
        case kFmlaNum:
          if (d.size() >= 16) value = number_cell(f64(d, 8), kind, date1904_);
          break;
        case kCellSt:
        case kFmlaString:
        case kCellRString:
          if (!fits_as_text(d)) return fail(over_budget_text());
          if (auto s = wide_string(d, r->type == kCellRString ? 9 : 8)) value = std::move(*s);
          break;
        case kCellIsst:
          if (d.size() >= 12) {
            const std::uint32_t i = u32(d, 8);
            SheetText text;
            if (i < strings_.size()) strings_.at(i, text);
            value = std::move(text);
          }
          break;
        default: break;
      }
      if (!is_empty(value)) sink({row, col, 1, 1, std::move(value)});
      if (budget_.over()) return fail(over_budget_text());
    }
    return walk_end(in, part, parts_[index]);
  }

 private:
  Result<void> load_strings() override {
    auto stream = strings_stream();
    if (!stream) return fail(stream.error());
    if (!*stream) return {};
    PartStream& part = **stream;
    Records in([&part](char* p, std::size_t n) { return part.read(p, n); }, budget_);
    unsigned until_stop_check = kStopCheckRecords;
    while (auto r = in.next()) {
      if (--until_stop_check == 0) {
        until_stop_check = kStopCheckRecords;
        if (read_stopped()) return fail(kReadStoppedText);
      }
      if (r->type != kSstItem) continue;
      if (!fits_as_text(r->data) || !strings_.add(wide_string(r->data, 1).value_or(std::string())))
        return fail(over_budget_text());
    }
    return walk_end(in, part, strings_part_);
  }

  // After the last record of a streamed part: its damage, a record cut short, or a record too
  // large to hold.
  Result<void> walk_end(const Records& in, PartStream& part, const std::string& name) const {
    if (part.error()) return fail(*part.error());
    if (budget_.over()) return fail(over_budget_text());
    if (in.damaged()) return fail(name + ": " + kDamaged);
    return {};
  }

  // Whether a record's UTF-16 text, as UTF-8, fits what the read may still hold: charged (and the
  // budget spent) when it does not, before it is made.
  bool fits_as_text(std::string_view record) {
    const std::uint64_t most = record.size() / 2 * 3;
    if (budget_.fits(most)) return true;
    budget_.charge(most);
    return false;
  }

  Result<void> load_styles() override {
    auto bytes = read_part_once(zip_, styles_part_, styles_loaded_);
    if (!bytes) return fail(bytes.error());
    if (!*bytes) return {};
    Records in(**bytes, budget_);
    bool cell_xfs = false;
    while (auto r = in.next()) {
      if (r->type == kBeginCellXfs) cell_xfs = true;
      else if (r->type == kEndCellXfs) cell_xfs = false;
      else if (r->type == kXf && cell_xfs && r->data.size() >= 4) styles_.add_style(u16(r->data, 2));
      else if (r->type == kFmt && r->data.size() >= 2) {
        if (auto code = wide_string(r->data, 2)) styles_.add_format(u16(r->data, 0), *code);
      }
    }
    if (in.damaged()) return fail(styles_part_ + ": " + kDamaged);
    return {};
  }
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsb(ZipParts zip) {
  auto book = std::make_unique<XlsbWorkbook>(std::move(zip));
  if (auto r = book->load(); !r) return fail(r.error());
  return std::unique_ptr<Workbook>(std::move(book));
}

}  // namespace vornix::links
