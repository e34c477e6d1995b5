// sheet_csv FILE [SHEET]: the sheet (the first one when none is named) as CSV on standard output
// (exit 0), or the error (exit 1). bench/sheet_read.sh times it.
// bench-deps: vornix_links_readers
#include <cstdio>
#include <optional>
#include <string>

#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_text.hpp"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: sheet_csv FILE [SHEET]\n");
    return 2;
  }
  const std::optional<std::string_view> sheet = argc == 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt;
  const auto data = vornix::links::read_sheet(argv[1], sheet);
  if (!data) {
    std::fprintf(stderr, "%s\n", data.error().c_str());
    return 1;
  }
  // Written as it is made, a piece at a time.
  vornix::links::sheet_to_csv(data->rows,
                              [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  return 0;
}
