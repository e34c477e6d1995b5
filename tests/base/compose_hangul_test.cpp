#include "base/compose_hangul.hpp"

#include <gtest/gtest.h>

namespace vornix {
namespace {

TEST(ComposeHangul, Cases) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain ASCII.txt", "plain ASCII.txt"},
      {"한글 문서 ünïcode", "한글 문서 ünïcode"},
      {"\u1112\u1161\u11AB", "\uD55C"},
      {"\u1100\u1173\u11AF", "\uAE00"},
      {"\u1100\u1161A", "\uAC00A"},
      {"\u1100\u1161", "\uAC00"},
      {"\u1112", "\u1112"},                      // leading consonant at the end
      {"\u1112x\u1161", "\u1112x\u1161"},        // not followed by a vowel
      {"\u1161\u11AB", "\u1161\u11AB"},          // lone vowel, lone trailing consonant
      {"\uAC00\u11A8", "\uAC00\u11A8"},          // precomposed syllable + trailing consonant
      {"\u1113\u1161", "\u1113\u1161"},          // archaic leading consonant
      {"\u1100\u1176", "\u1100\u1176"},          // archaic vowel
      {"\u1100\u1161\u11C3", "\uAC00\u11C3"},    // archaic trailing consonant left alone
      {"\u1100\u1175\u11C2", "\uAE4B"},          // last vowel, last trailing consonant
      {"report\u1112\u1161\u11AB.docx", "report\uD55C.docx"},
      {"bad\xFF\u1100\u1161\xE0", "bad\xFF\uAC00\xE0"},  // ill-formed bytes stay as they were
  };
  for (const auto& c : cases) {
    const std::string out = compose_hangul(c.in);
    EXPECT_EQ(out, c.want) << c.in;
    EXPECT_LE(out.size(), std::string_view(c.in).size());
  }
}

}  // namespace
}  // namespace vornix
