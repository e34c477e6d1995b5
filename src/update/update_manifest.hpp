#pragma once
// The release description that the update endpoint serves (latest.json) and the SemVer 2.0
// versions it names. Error texts begin "update manifest: ".
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vornix::update {

// The platform this build installs packages for.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};

// A SemVer 2.0 version text (no "v", no leading zeros in numbers, no white space).
Result<SemVer> parse_semver(std::string_view text);
// SemVer precedence: numbers, then a pre-release below the release, identifiers field by field.
std::strong_ordering semver_order(const SemVer& a, const SemVer& b);

struct UpdateRecord {
  std::string version;  // exactly as the manifest gives it
  SemVer semver;
  std::string notes;
  std::string pub_date;
  std::string url;        // the package, https
  std::string signature;  // the text of the package's .minisig file
};

// Reads latest.json: keys exact, unknown keys skipped, a key given twice is an error, types strict.
// `version` (SemVer) and `platforms` with an entry for kUpdatePlatform (`url` https, `signature` the
// Base64 of the .minisig file) are required; `notes` and `pub_date` are optional texts.
Result<UpdateRecord> read_update_manifest(std::string_view text);

}  // namespace vornix::update
