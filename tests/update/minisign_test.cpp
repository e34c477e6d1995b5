/*
 * Checks the minisign code against keys and signatures made by the test helpers: one package
 * signed in both algorithms with our key, and once with another key. Each check goes through the
 * same path of reading the public key, reading the signature file and verifying the data, and the
 * first step to fail supplies the error text. The tests then change one thing at a time, in the
 * package, the comments, the line ends or the encoded lines, to show which changes matter and with
 * what message they are refused. Feeding the data in pieces must give the same outcome as passing
 * it whole.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include <sodium.h>

#include "update_test_util.hpp"

namespace vornix::update {
namespace {

using test::read_file;

// A view, not a copy: the string has to live for as long as the span is used.
std::span<const unsigned char> bytes(const std::string& s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Lines are counted from 0 and the newline is kept. For `"a\nb\n"` and index 1 the walk stops at
// offset 2, the next newline is at 3, and the one byte between them is replaced. The line must
// exist: a failed `find` plus one wraps round to 0, and the walk would start again at the top.
std::string replace_line(std::string text, int index, const std::string& line) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.replace(start, text.find('\n', start) - start, line);
}

std::string line_of(const std::string& text, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Keys and signatures are made once for the whole suite and shared by its tests, so a test that
// wants to change the package or a signature works on a copy.
class MinisignVerify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    ours_ = test::make_minisign_keys(dir_->path(), "ours");
    other_ = test::make_minisign_keys(dir_->path(), "other");
    data_ = std::string(100000, 'x') + "the package";
    dir_->write("package", data_);
    // The boolean picks the algorithm: false gives the prehashed form, true the legacy one. Only
    // this signature gets a trusted comment of a known text, which later tests compare and
    // replace.
    hashed_ = test::minisign_sign(ours_.secret, dir_->path() / "package", false, "timestamp:1 file:package");
    legacy_ = test::minisign_sign(ours_.secret, dir_->path() / "package", true);
    foreign_ = test::minisign_sign(other_.secret, dir_->path() / "package");
  }
  static void TearDownTestSuite() { delete dir_; }

  // Always verifies with our own key. The default for `data` is evaluated at each call, after the
  // suite's setup has filled it.
  static Result<void> verify(const std::string& sig_text, const std::string& data = data_) {
    auto key = parse_minisign_public_key(read_file(ours_.pub));
    if (!key) return fail(key.error());
    auto sig = parse_minisign_signature(sig_text);
    if (!sig) return fail(sig.error());
    return verify_minisign(*key, *sig, bytes(data));
  }

  static inline test::TempDir* dir_;
  static inline test::MinisignKeys ours_, other_;
  static inline std::string data_, hashed_, legacy_, foreign_;
};

TEST_F(MinisignVerify, RealSignaturesOfBothAlgorithmsPass) {
  // Makes sure the two signatures really differ in algorithm; otherwise the checks below could
  // cover one of them twice.
  ASSERT_TRUE(parse_minisign_signature(hashed_)->prehashed);
  ASSERT_FALSE(parse_minisign_signature(legacy_)->prehashed);
  EXPECT_TRUE(verify(hashed_)) << verify(hashed_).error();
  EXPECT_TRUE(verify(legacy_)) << verify(legacy_).error();
  EXPECT_EQ(parse_minisign_signature(hashed_)->trusted_comment, "timestamp:1 file:package");
}

TEST_F(MinisignVerify, PieceByPieceAgreesWithTheWhole) {
  auto key = parse_minisign_public_key(read_file(ours_.pub));
  ASSERT_TRUE(key);
  std::string flipped = data_;
  // Flips one bit well inside the data: with pieces of 4093 bytes, offset 70000 falls in the 18th
  // of 25, so a verifier that looked only at the first or last piece would miss it.
  flipped[70000] ^= 1;
  for (const std::string* sig_text : {&hashed_, &legacy_, &foreign_}) {
    auto sig = parse_minisign_signature(*sig_text);
    ASSERT_TRUE(sig);
    for (const std::string* data : {&data_, &flipped}) {
      MinisignVerifier v(*key, *sig);
      // The last piece is shorter: 24 pieces make 98232 bytes and 1779 remain of 100011. Each
      // `substr` is a temporary that dies at the end of the statement, so `update` has to be done
      // with the bytes when it returns.
      for (std::size_t at = 0; at < data->size(); at += 4093)
        v.update(bytes(data->substr(at, 4093)));
      auto whole = verify_minisign(*key, *sig, bytes(*data));
      auto pieces = v.finish();
      // Success is compared first, as an error text exists only when verification failed.
      EXPECT_EQ(pieces.has_value(), whole.has_value());
      if (!whole) {
        EXPECT_EQ(pieces.error(), whole.error());
      }
    }
  }
}

TEST_F(MinisignVerify, TamperingFailsWithItsText) {
  std::string flipped = data_;
  flipped[500] ^= 1;
  const std::string package_text = "update signature: the package does not match its signature";
  EXPECT_EQ(verify(hashed_, flipped).error(), package_text);
  EXPECT_EQ(verify(legacy_, flipped).error(), package_text);
  EXPECT_EQ(verify(hashed_, data_ + "!").error(), package_text);

  // The package is untouched and only the comment's number changes from 1 to 2, so the message
  // must be about the comment, which has a signature of its own.
  EXPECT_EQ(verify(replace_line(hashed_, 2, "trusted comment: timestamp:2 file:package")).error(),
            "update signature: the trusted comment does not match its signature");

  auto ours = parse_minisign_public_key(read_file(ours_.pub));
  auto theirs = parse_minisign_public_key(read_file(other_.pub));
  ASSERT_TRUE(ours && theirs);
  // The foreign signature is genuine and fits the package, but the key ids differ. The message
  // names both ids instead of reporting a mismatch of the package.
  EXPECT_EQ(verify(foreign_).error(), "update signature: key id " + key_id_text(theirs->key_id) +
                                          " is not this installation's key " + key_id_text(ours->key_id));
  // The id reads as minisign prints it in the public-key file's comment, which leaves out
  // leading zeros (one key in sixteen starts with one).
  std::string printed = key_id_text(ours->key_id);
  // Drops the leading zeros but keeps at least one digit: `0A1B` loses one character, and an id of
  // zeros alone, where the search finds nothing, is cut to its last `0`.
  printed.erase(0, std::min(printed.find_first_not_of('0'), printed.size() - 1));
  EXPECT_NE(read_file(ours_.pub).find("minisign public key " + printed + "\n"), std::string::npos);
}

TEST_F(MinisignVerify, UntrustedCommentAndLineEndsDoNotMatter) {
  EXPECT_TRUE(verify(replace_line(hashed_, 0, "untrusted comment: edited by anyone")));
  std::string crlf;
  for (char c : hashed_) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_TRUE(verify(crlf));
  std::string pub_crlf = read_file(ours_.pub);
  // Only the comment line gets a carriage return here, as `find` stops at the first newline.
  pub_crlf.insert(pub_crlf.find('\n'), "\r");
  EXPECT_TRUE(parse_minisign_public_key(pub_crlf));
  // The key line by itself, without the comment above it, is accepted too.
  EXPECT_TRUE(parse_minisign_public_key(line_of(read_file(ours_.pub), 1)));
}

TEST_F(MinisignVerify, MalformedFilesAreRefused) {
  // The signature line with another algorithm name, properly encoded.
  auto raw = decode_base64(line_of(hashed_, 1));
  ASSERT_TRUE(raw);
  (*raw)[1] = 'X';
  std::string encoded(sodium_base64_encoded_len(raw->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(raw->data()), raw->size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating zero byte, which must not end up inside the
  // signature line.
  encoded.resize(encoded.size() - 1);

  // The rows separate bad encoding from bad length. A single trailing blank already makes the line
  // invalid Base64, while `RWQ=` and `AAAA` decode properly, to two and three bytes, and fail on
  // their length.
  struct Case {
    std::string text, error;
  } cases[] = {
      {replace_line(hashed_, 1, encoded), "update signature: unknown signature algorithm"},
      {replace_line(hashed_, 1, "RUT!!!notbase64"), "update signature: the signature is not Base64"},
      {replace_line(hashed_, 1, line_of(hashed_, 1) + " "), "update signature: the signature is not Base64"},
      {replace_line(hashed_, 1, "RWQ="), "update signature: the signature has the wrong length"},
      {replace_line(hashed_, 3, "AAAA"), "update signature: the global signature has the wrong length"},
      {replace_line(hashed_, 2, "comment: x"), "update signature: the signature file has no trusted comment"},
      {line_of(hashed_, 1), "update signature: the signature file does not have four lines"},
      {"", "update signature: the signature file does not have four lines"},
  };
  for (const auto& c : cases) {
    auto sig = parse_minisign_signature(c.text);
    ASSERT_FALSE(sig) << c.text;
    EXPECT_EQ(sig.error(), c.error) << c.text;
  }
  // The public key is checked in the same spirit: bad Base64 under a good comment line is refused.
  EXPECT_FALSE(parse_minisign_public_key("untrusted comment: x\nnot*base64\n"));
  EXPECT_FALSE(parse_minisign_public_key(line_of(hashed_, 1)));  // a signature line is no key
}

}  // namespace
}  // namespace vornix::update
