#include "links/doctext/tidy_text.hpp"

#include <gtest/gtest.h>

namespace vornix::links {
namespace {

TEST(TidyText, Cases) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  a  \r\n\r\n \t\r\n\n b", "  a\n\n b\n"},
      {"", "\n"},
      {"\n\n \n\t\r\n", "\n"},
      {"\n\n## Page 1\nx\n", "## Page 1\nx\n"},
      {"a\n\n\n\nb\n\n\n", "a\n\nb\n"},
      {"a\u3000\u00A0\u2003\u205F", "a\n"},                 // Unicode white space at line ends
      {"\u3000indent\u0085\n", "\u3000indent\n"},           // leading white space stays
      {"a\rb\n", "a\rb\n"},                                  // a lone carriage return stays
      {"x\u200By", "x\u200By\n"},                            // zero-width space is no white space
      {"a\n\u2028\nb", "a\n\nb\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(tidy_document_text(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vornix::links
