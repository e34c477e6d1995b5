#pragma once
// The updater: fetches the release description from one https endpoint, and downloads the package
// it names and verifies it against the built-in public key (update_install.hpp installs it). Every
// hop of every request is https; no cookies are sent.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "update/minisign.hpp"
#include "update/update_manifest.hpp"

namespace vornix::update {

inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30;

// The built-in public key (never read from the environment: whoever could set it would choose
// what we install).
Result<MinisignPublicKey> installation_public_key();

class Updater {
 public:
  // "update endpoint is not https: {url}" for any other endpoint.
  static Result<Updater> set_up(const std::string& endpoint);

  // None when the manifest's version is not newer than this program's.
  Result<std::optional<UpdateRecord>> check() const;
  // The package's bytes, verified. The signature's key id is checked before the request.
  Result<std::vector<unsigned char>> download(const UpdateRecord& update) const;

  const std::string& endpoint() const { return endpoint_; }

 private:
  std::string endpoint_;
  MinisignPublicKey key_;
};

}  // namespace vornix::update
