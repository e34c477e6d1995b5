#include "links/sheets/read_sheet.hpp"

#include <dlfcn.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <string>
#include <type_traits>

#include "base/compose_hangul.hpp"
#include "base/utf8.hpp"
#include "links/formats/file_format.hpp"
#include "links/sheets/icu_runtime.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::links {

namespace {

std::optional<WorkbookFormat> workbook_format(const std::filesystem::path& path) {
  switch (file_format(path.string())) {
    case FileFormat::xls: return WorkbookFormat::xls;
    case FileFormat::xlsx: return WorkbookFormat::xlsx;
    case FileFormat::xlsb: return WorkbookFormat::xlsb;
    case FileFormat::ods: return WorkbookFormat::ods;
    default: return std::nullopt;
  }
}

Result<std::unique_ptr<Workbook>> open_any(const std::filesystem::path& path) {
  if (const auto format = workbook_format(path)) {
    auto book = open_workbook(path, *format);
    if (book) return book;
    // Files are often named for another kind (an Excel 97 workbook saved as .ods): when the first
    // bytes plainly name another workbook kind, its reader reads it. Else the named reader's reason.
    const auto actual = workbook_format_by_content(path);
    if (!actual || *actual == *format) return book;
    auto other = open_workbook(path, *actual);
    return other ? std::move(other) : std::move(book);
  }
  for (const auto format : {WorkbookFormat::xls, WorkbookFormat::xlsx, WorkbookFormat::xlsb, WorkbookFormat::ods}) {
    if (auto book = open_workbook(path, format)) return book;
  }
  return fail("Cannot detect file format");
}

// ICU's case mapping, loaded when a sheet is first chosen by name: reading a workbook's first
// sheet never loads ICU.
struct IcuCase {
  decltype(&::u_strFromUTF8WithSub) from_utf8 = nullptr;
  decltype(&::u_strToUTF8WithSub) to_utf8 = nullptr;
  decltype(&::u_strToLower) to_lower = nullptr;
};

const IcuCase* icu_case() {
  return icu_api<IcuCase>([](IcuCase& api) {
    return bind_icu(api.from_utf8, VORNIX_ICU_NAME(u_strFromUTF8WithSub)) &&
           bind_icu(api.to_utf8, VORNIX_ICU_NAME(u_strToUTF8WithSub)) &&
           bind_icu(api.to_lower, VORNIX_ICU_NAME(u_strToLower));
  });
}

// Runs an ICU call that fills a buffer: sized by a first call when the guess is short.
template <class Char, class Call>
bool icu_fill(std::basic_string<Char>& out, std::size_t guess, Call&& call) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(std::max<std::size_t>(guess, 1));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = call(out.data(), static_cast<int32_t>(out.size()), status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      guess = static_cast<std::size_t>(n);
      continue;
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// Composed Hangul, lower-cased by the root locale's rules (invalid UTF-8 as U+FFFD).
std::string folded(std::string_view text) {
  const std::string composed = compose_hangul(text);
  const IcuCase* icu = icu_case();
  if (!icu || composed.size() > INT32_MAX / 4) return composed;
  std::u16string units, lower;
  std::string out;
  const bool ok =
      icu_fill(units, composed.size(),
               [&](UChar* d, int32_t cap, UErrorCode& st) {
                 int32_t n = 0;
                 icu->from_utf8(d, cap, &n, composed.data(), static_cast<int32_t>(composed.size()), 0xFFFD, nullptr,
                                &st);
                 return n;
               }) &&
      icu_fill(lower, units.size(),
               [&](UChar* d, int32_t cap, UErrorCode& st) {
                 return icu->to_lower(d, cap, units.data(), static_cast<int32_t>(units.size()), "", &st);
               }) &&
      icu_fill(out, lower.size() * 3, [&](char* d, int32_t cap, UErrorCode& st) {
        int32_t n = 0;
        icu->to_utf8(d, cap, &n, lower.data(), static_cast<int32_t>(lower.size()), 0xFFFD, nullptr, &st);
        return n;
      });
  return ok ? out : composed;
}

}  // namespace

Result<SheetData> read_sheet(const std::filesystem::path& path, std::optional<std::string_view> sheet) {
  auto book = open_any(path);
  if (!book) return fail("can't open the workbook: " + book.error());
  SheetData data;
  data.sheets = (*book)->sheet_names();
  const std::string_view wanted = sheet ? utf8::trim(*sheet) : std::string_view{};
  std::size_t index = 0;
  if (wanted.empty()) {
    if (data.sheets.empty()) return fail("the workbook has no sheets");
  } else {
    const std::string wanted_folded = folded(wanted);
    // The name asked for comes trimmed, so a sheet whose own name begins or ends with a space is
    // found by its trimmed name, after every name as it is written has been tried.
    const auto find = [&](bool trim) {
      for (std::size_t i = 0; i < data.sheets.size(); ++i) {
        const std::string_view name = trim ? utf8::trim(data.sheets[i]) : std::string_view(data.sheets[i]);
        if (trim && name.size() == data.sheets[i].size()) continue;  // tried as it is
        if (name == wanted || folded(name) == wanted_folded) return i;
      }
      return data.sheets.size();
    };
    index = find(false);
    if (index == data.sheets.size()) index = find(true);
    if (index == data.sheets.size()) {
      return fail("no sheet 「" + std::string(wanted) + "」; its sheets: " + sheet_list_text(data.sheets));
    }
  }
  data.name = data.sheets[index];
  auto rows = read_rows(**book, index);
  if (!rows) return fail("sheet 「" + data.name + "」: " + rows.error());
  data.rows = std::move(*rows);
  return data;
}

}  // namespace vornix::links
