#pragma once
// minisign public keys and signatures, checked with libsodium. A signature file names its
// algorithm: "Ed" signs the bytes themselves, "ED" signs their BLAKE2b-512 hash. Its global
// signature covers the 64-byte signature followed by the trusted comment, so the comment cannot
// be changed either. Error texts begin "update signature: ".
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vornix::update {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the bytes
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// A key id as minisign shows it: 16 upper-case hex digits, last byte first.
std::string key_id_text(const std::array<unsigned char, 8>& id);

// The text of a public-key file (an optional "untrusted comment:" line, then the Base64 key
// line), or the Base64 key line alone. Line ends may be LF or CRLF.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// The text of a .minisig file: untrusted comment, signature line, trusted comment, global
// signature line. Line ends may be LF or CRLF.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// The signature names the key (checked before anything is downloaded).
Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig);

// Key id, then the signature over the bytes, then the global signature over the trusted comment.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                             std::span<const unsigned char> data);

// The same check over bytes that arrive in pieces. A prehashed signature hashes each piece as it
// comes; a legacy one must keep them all, since it signs the whole message.
class MinisignVerifier {
 public:
  MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& sig);
  void update(std::span<const unsigned char> piece);
  Result<void> finish();

 private:
  MinisignPublicKey key_;
  MinisignSignature sig_;
  alignas(64) std::array<unsigned char, 384> hash_state_{};  // crypto_generichash_state, kept opaque here
  std::vector<unsigned char> kept_;
};

// Standard Base64 (RFC 4648, padded, no white space); none when the text is not that.
Result<std::string> decode_base64(std::string_view text);

}  // namespace vornix::update
