/*
 * Checks data against a minisign signature in two stages. Parsing turns the key and signature
 * texts into fixed-size fields; verification then compares key ids, checks the Ed25519 signature
 * over the data or its hash, and last checks the global signature over the trusted comment.
 * verify_minisign takes the data whole and MinisignVerifier takes it in pieces, through update
 * calls in data order and then one finish. Both end in finish_check.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace vornix::update {
namespace {

constexpr std::string_view kPrefix = "update signature: ";
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

Result<void> sodium_ready() {
  // The static runs sodium_init once, even when several threads arrive together, and later calls
  // reuse its code. sodium_init gives 1 when the library was already set up, so only a negative
  // code is a failure.
  static const int rc = sodium_init();
  if (rc < 0) return fail(std::string(kPrefix) + "libsodium could not be set up");
  return {};
}

// Lines split on LF, with one CR before the LF dropped; a last line without LF counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // "a\r\nb\n" gives "a" and "b": the loop stops once the text is used up, so a final LF adds no
  // empty line. The views point into the caller's text.
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  // Room for the largest result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, enough for the 42
  // of a public key. The resize below cuts it to the decoded length.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at a character outside the alphabet and still returns 0,
  // so the end must also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("not Base64");
  out.resize(len);
  return out;
}

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int i = 7; i >= 0; --i) {
    s += kHex[id[i] >> 4];
    s += kHex[id[i] & 15];
  }
  return s;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  auto lines = split_lines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return fail(std::string(kPrefix) + "the public key is not one key line");
  auto raw = decode_base64(lines[0]);
  if (!raw) return fail(std::string(kPrefix) + "the public key is not Base64");
  // 2 bytes of algorithm, 8 of key id and 32 of key make 42. With the size fixed here, the copies
  // below cannot read past the end.
  if (raw->size() != 42) return fail(std::string(kPrefix) + "the public key has the wrong length");
  if (raw->compare(0, 2, "Ed") != 0) return fail(std::string(kPrefix) + "the public key's algorithm is not Ed25519");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  // Blank lines are dropped only beyond the fourth, so an empty global signature line still counts
  // as a line and fails on its length.
  auto lines = split_lines(text);
  while (lines.size() > 4 && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4) return fail(std::string(kPrefix) + "the signature file does not have four lines");
  if (!lines[0].starts_with(kUntrusted))
    return fail(std::string(kPrefix) + "the signature file has no untrusted comment");
  auto raw = decode_base64(lines[1]);
  if (!raw) return fail(std::string(kPrefix) + "the signature is not Base64");
  // 2 bytes of algorithm, 8 of key id and 64 of signature make 74.
  if (raw->size() != 74) return fail(std::string(kPrefix) + "the signature has the wrong length");
  MinisignSignature sig;
  // The two names differ only in the case of the second letter, so this comparison must stay
  // case-sensitive.
  if (raw->compare(0, 2, "ED") == 0) sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0) return fail(std::string(kPrefix) + "unknown signature algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  if (!lines[2].starts_with(kTrusted)) return fail(std::string(kPrefix) + "the signature file has no trusted comment");
  // These exact bytes go into the global signature check, so trimming or re-encoding them would
  // make it fail.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = decode_base64(lines[3]);
  if (!global) return fail(std::string(kPrefix) + "the global signature is not Base64");
  if (global->size() != 64) return fail(std::string(kPrefix) + "the global signature has the wrong length");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  // Matching ids prove nothing by themselves. They let a signature made with another key be
  // reported as that, not as a package mismatch.
  if (key.key_id != sig.key_id)
    return fail(std::string(kPrefix) + "key id " + key_id_text(sig.key_id) + " is not this installation's key " +
                key_id_text(key.key_id));
  return {};
}

namespace {

// After the signature over the bytes (ok or not): the refusal, or the check of the trusted comment.
Result<void> finish_check(const MinisignPublicKey& key, const MinisignSignature& sig, bool ok) {
  if (!ok) return fail(std::string(kPrefix) + "the package does not match its signature");
  // Rebuilds the signed message: the 64 signature bytes, then the comment, so a 10-byte comment
  // gives 74 bytes. The order must match the one used in signing.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return fail(std::string(kPrefix) + "the trusted comment does not match its signature");
  return {};
}

}  // namespace

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const unsigned char> data) {
  // Legacy signatures are checked here and prehashed ones go to MinisignVerifier. finish sends
  // legacy ones back here, so the two functions call each other without looping.
  if (!sig.prehashed) {
    if (auto ready = sodium_ready(); !ready) return ready;
    if (auto id = check_key_id(key, sig); !id) return id;
    return finish_check(
        key, sig, crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data()) == 0);
  }
  MinisignVerifier v(key, sig);
  v.update(data);
  return v.finish();
}

// The header reserves plain bytes so that it need not include sodium.h. A larger state would be
// written past that array.
static_assert(sizeof(crypto_generichash_state) <= 384, "MinisignVerifier::hash_state_ is too small");

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& sig) : key_(key), sig_(sig) {
  // Unkeyed, with the full 64-byte output. finish must ask for the same length, since it is part
  // of the hash's parameters.
  if (sig_.prehashed && sodium_ready())
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(hash_state_.data()), nullptr, 0,
                            crypto_generichash_BYTES_MAX);
}

void MinisignVerifier::update(std::span<const unsigned char> piece) {
  // Where the pieces are cut does not matter, but their order does. A legacy signature costs
  // memory equal to the whole data.
  if (sig_.prehashed)
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(hash_state_.data()), piece.data(),
                              piece.size());
  else
    kept_.insert(kept_.end(), piece.begin(), piece.end());
}

Result<void> MinisignVerifier::finish() {
  if (auto ready = sodium_ready(); !ready) return ready;
  if (auto id = check_key_id(key_, sig_); !id) return id;
  if (!sig_.prehashed) return verify_minisign(key_, sig_, kept_);
  unsigned char hash[crypto_generichash_BYTES_MAX];
  // This ends the hash state, so no update or second finish may follow it.
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(hash_state_.data()), hash, sizeof hash);
  return finish_check(key_, sig_,
                      crypto_sign_verify_detached(sig_.signature.data(), hash, sizeof hash, key_.key.data()) == 0);
}

}  // namespace vornix::update
