// Parts of a real zip package read whole, whatever their size.
#include "links/sheets/zip_parts.hpp"

#include <gtest/gtest.h>

#include "links/fixtures.hpp"
#include "links/sheets/sheet_fixtures.hpp"

namespace vornix::links {
namespace {

// Sizes around the string's inline buffer (15 bytes) and its first growth (30), where the
// library hands the read more room than was asked for.
TEST(ZipParts, PartsOfEverySmallSizeReadWhole) {
  std::vector<test::ZipEntry> entries;
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('a' + (i + size) % 26);
    entries.push_back({"p" + std::to_string(size), bytes, size % 2 == 0});
  }
  const auto path = test::scratch("sizes.zip");
  test::write_zip(path, entries);
  auto zip = ZipParts::open(path);
  ASSERT_TRUE(zip) << zip.error();
  for (const auto& e : entries) {
    auto bytes = zip->read(e.name);
    ASSERT_TRUE(bytes) << e.name << ": " << bytes.error();
    ASSERT_TRUE(*bytes) << e.name;
    EXPECT_EQ(**bytes, e.data) << e.name;
  }
}

}  // namespace
}  // namespace vornix::links
