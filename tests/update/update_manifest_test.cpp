/*
 * Checks how a manifest text becomes a record, and how versions are parsed and ordered. The texts
 * go to read_update_manifest, which answers with the linux-x86_64 entry, its signature already
 * decoded, or with an error that names the problem. The version test calls parse_semver and
 * semver_order directly, without a manifest around them.
 */
#include "update/update_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vornix::update {
namespace {

// "untrusted comment: x\nRW..\n..." needs no real content here: the reader only decodes it.
constexpr const char* kSig64 = "dW50cnVzdGVkIGNvbW1lbnQ6IHgK";  // "untrusted comment: x\n"

// extra goes in front of "platforms" and so must end with a comma. The Windows entry has no
// signature and a url that is not https, which shows that entries for other platforms do not get
// in the way.
std::string manifest(const std::string& version, const std::string& url = "https://u.example/p.tar.gz",
                     const std::string& extra = "") {
  return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-01-01T00:00:00Z",)" + extra +
         R"("platforms":{"windows-x86_64":{"url":"x"},"linux-x86_64":{"url":")" + url + R"(","signature":")" +
         kSig64 + R"("}}})";
}

TEST(UpdateManifest, ReadsTheRecord) {
  auto r = read_update_manifest(manifest("1.2.3-rc.1+b5", "https://u.example/p.tar.gz", R"("future":[1,2],)"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->version, "1.2.3-rc.1+b5");
  EXPECT_EQ(r->semver.major, 1u);
  // Only the part between '-' and '+' is split at the dots; "b5" is build data and stays out.
  EXPECT_EQ(r->semver.pre, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(r->url, "https://u.example/p.tar.gz");
  EXPECT_EQ(r->signature, "untrusted comment: x\n");
  EXPECT_EQ(r->notes, "n");
  // notes and pub_date may be absent.
  EXPECT_TRUE(read_update_manifest(
      std::string(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b","signature":")") + kSig64 +
      "\"}}}"));
}

// A key given twice is refused both at the top level and inside the platform entry, instead of
// letting one value win. Several cases have empty platforms, so their error has to come before the
// missing package is noticed.
TEST(UpdateManifest, RefusesWhatIsNotExactlyTheRecord) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"not json", "update manifest: not JSON"},
      {"[]", "update manifest: not a JSON object"},
      {R"({"version":"1.0.0","version":"2.0.0","platforms":{}})", "update manifest: key `version` given twice"},
      {R"({"version":1,"platforms":{}})", "update manifest: `version` is not text"},
      {R"({"platforms":{}})", "update manifest: missing `version`"},
      {R"({"version":"1.0.0","notes":null,"platforms":{}})", "update manifest: `notes` is not text"},
      {R"({"version":"v1.0.0","platforms":{}})", "update manifest: version is not SemVer: v1.0.0"},
      {R"({"version":"1.0.0"})", "update manifest: missing `platforms`"},
      {R"({"version":"1.0.0","platforms":{"darwin":{}}})", "update manifest: no package for linux-x86_64"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"eA=="}}})", "update manifest: missing `url`"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b","signature":"eA==",)"
       R"("url":"https://c/d"}}})",
       "update manifest: key `url` given twice"},
      {manifest("1.0.0", "http://u.example/p.tar.gz"),
       "update manifest: package url is not https: http://u.example/p.tar.gz"},
      {manifest("1.0.0", "/relative.tar.gz"), "update manifest: package url is not https: /relative.tar.gz"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://a/b","signature":"%%%"}}})",
       "update manifest: `signature` is not Base64"},
  };
  for (const auto& c : cases) {
    auto r = read_update_manifest(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only the start is compared, so a message may go on with details after the listed text.
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error) << c.text;
  }
}

TEST(UpdateManifest, SemVerSyntaxAndOrder) {
  // A numeric pre-release part may not start with 0, so "1.2.3-01" is refused, while "0a" is
  // alphanumeric and "001" is build data, and both pass below. The row of nines does not fit in 64
  // bits; 18446744073709551615 is the largest value that does.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3-a..b", "1.2.3-01",
                          "1.2.3+", "1.2.3+a..b", "1.2.3-a_b", " 1.2.3", "1.2.3 ", "v1.2.3", "1.2.-3",
                          "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
  for (const char* good : {"0.0.0", "1.2.3-0a", "1.2.3-x-y.007a", "1.2.3+001.exp-sha", "18446744073709551615.0.0"})
    EXPECT_TRUE(parse_semver(good)) << good;

  // Ascending, each strictly above the one before (the list of SemVer 2.0's example and a few more).
  const char* ascending[] = {"0.2.15",       "0.2.16-alpha",     "0.2.16-alpha.1", "0.2.16-alpha.beta",
                             "0.2.16-beta",  "0.2.16-beta.2",    "0.2.16-beta.11", "0.2.16-rc.1",
                             "0.2.16",       "0.10.0",           "1.0.0",          "1.0.1",
                             "2.0.0",        "10.0.0"};
  // The 14 versions give 13 neighbouring pairs, each compared both ways round. Number parts
  // compare as numbers: beta.2 is below beta.11 and 0.2.16 below 0.10.0, where text order would
  // say the opposite.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]), b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(semver_order(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(semver_order(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build data has no say in the order, so different texts can compare equal.
  EXPECT_TRUE(semver_order(*parse_semver("1.0.0+a"), *parse_semver("1.0.0+b")) == 0);
}

}  // namespace
}  // namespace vornix::update
