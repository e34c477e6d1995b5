/*
 * Checks which JSON texts parse_manifest turns into a Manifest and which message it gives for the
 * others. The tests are tables of texts, each parsed on its own with no shared state.
 */
#include "runtimes/manifest.hpp"

#include <gtest/gtest.h>

namespace vornix::runtimes {
namespace {

TEST(Manifest, Accepted) {
  const Manifest want{"rt-1", "x86_64-linux-gnu", "3.11.2", "0.1.0", "24.0.0"};
  // Member order, surrounding white space and unknown members make no difference, even an unknown
  // member given twice. An array is accepted too, with its values in the order id, target, python,
  // uv, node.
  const char* texts[] = {
      R"({"id":"rt-1","target":"x86_64-linux-gnu","python":"3.11.2","uv":"0.1.0","node":"24.0.0"})",
      R"( {"node":"24.0.0","uv":"0.1.0","python":"3.11.2","target":"x86_64-linux-gnu","id":"rt-1","extra":[1,{}]} )"
      "\n",
      R"(["rt-1","x86_64-linux-gnu","3.11.2","0.1.0","24.0.0"])",
      R"({"id":"rt-1","target":"x86_64-linux-gnu","python":"3.11.2","uv":"0.1.0","node":"24.0.0","extra":1,"extra":2})",
  };
  for (const char* text : texts) {
    auto m = parse_manifest(text);
    ASSERT_TRUE(m) << text << ": " << m.error();
    EXPECT_EQ(*m, want);
  }
}

TEST(Manifest, Refused) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  // A repeated member is refused only if it is a known one: in the third row the double x passes
  // and the double node is reported. Text after the closing brace is a parse error, just like text
  // that ends too soon.
  const Case cases[] = {
      {R"({"id":"rt","target":"t","python":"p","uv":"u"})", "missing field `node`"},
      {R"({"id":"rt","id":"rt","target":"t","python":"p","uv":"u","node":"n"})", "duplicate field `id`"},
      {R"({"x":1,"x":2,"id":"rt","target":"t","python":"p","uv":"u","node":"n","node":"m"})", "duplicate field `node`"},
      {R"({"id":"rt","target":"t","python":3,"uv":"u","node":"n"})", "invalid type for `python`"},
      {R"({"id":"rt","target":"t","python":"p","uv":"u","node":"n"} x)", "parse error"},
      {R"({"id":"rt","target":"t")", "parse error"},
      {R"(["rt","t","p","u"])", "invalid length 4"},
      {R"("rt")", "invalid type: string"},
      {"", "parse error"},
  };
  for (const Case& c : cases) {
    auto m = parse_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    EXPECT_NE(m.error().find(c.error_part), std::string::npos) << c.text << ": " << m.error();
  }
}

TEST(Manifest, IdMustBeOnePlainFolderName) {
  // The id as it stands in the JSON text.
  for (std::string id : {"", ".", "..", "a/b", "/abs", ".lock", "a\\u0000b"}) {
    // The id is pasted in unescaped, so the last one reaches the parser as a JSON escape and
    // becomes a real zero byte inside the string.
    std::string text = R"({"id":")" + id + R"(","target":"t","python":"p","uv":"u","node":"n"})";
    auto m = parse_manifest(text);
    ASSERT_FALSE(m) << text;
    EXPECT_EQ(m.error(), "`id` must be one plain folder name");
  }
  // Spaces, and dots after the first character, are allowed.
  EXPECT_TRUE(parse_manifest(R"({"id":"rt-2e51 x.y","target":"t","python":"p","uv":"u","node":"n"})"));
}

}  // namespace
}  // namespace vornix::runtimes
