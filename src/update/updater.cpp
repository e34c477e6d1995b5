/*
 * Finds out whether a newer release exists and brings its package into memory, without installing
 * it. An Updater comes from set_up(), which refuses a non-https endpoint or an unreadable key.
 * check() turns the endpoint's manifest into an UpdateRecord, and download() takes such a record
 * and returns its package bytes. Both go through fetch(), which holds the address, redirect and
 * size rules, and failures come back as Result texts that begin with the caller's prefix where
 * fetch() made them.
 */
#include "update/updater.hpp"

#include <chrono>

#include "base/build_version.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"
#include "update_key.hpp"

namespace vornix::update {
namespace {

using namespace std::chrono_literals;
// Redirects followed for one fetch: the answers at hops 0 to 9 may redirect, the one at hop 10 may
// not, so at most 11 requests are sent.
constexpr int kMaxHops = 10;

net::HttpClient updater_client(std::size_t max_body) {
  net::HttpClient::Settings s;
  s.user_agent = std::string("Vornix-Updater/") + build::version();
  s.connect_timeout = 10s;
  s.read_timeout = 60s;
  s.redirects = net::RedirectPolicy::none;  // followed below, each hop checked
  s.max_body = max_body;
  return net::HttpClient(s);
}

// An address that does not parse, or has no host, counts as not https.
bool is_https(const std::string& url) {
  auto u = net::parse_url(url);
  return u && u->scheme() == "https" && u->has_host();
}

// GET with redirects followed by hand, so that every hop must be https. The body goes straight
// into one buffer and must fit in `max_body`; a 2xx answer is the only success.
Result<std::vector<unsigned char>> fetch(const std::string& url, std::size_t max_body, const std::string& prefix,
                                         const std::string& too_large) {
  const auto client = updater_client(max_body);
  std::string at = url;
  for (int hop = 0;; ++hop) {
    // At the head of the loop this covers the first address and each redirect target before a
    // request goes out to it.
    if (!is_https(at)) return fail(prefix + "not https: " + at);
    // Made anew for each hop, so the body of a redirect answer never ends up in front of the
    // package.
    std::vector<unsigned char> body;
    bool overflow = false;
    net::HttpRequest request;
    request.url = at;
    request.on_body = [&](std::string_view chunk) {
      // The subtraction cannot wrap, because body.size() never passes max_body. Written as a sum,
      // a huge chunk size could overflow.
      if (chunk.size() > max_body - body.size()) {
        overflow = true;
        return false;
      }
      body.insert(body.end(), chunk.begin(), chunk.end());
      return true;
    };
    auto reply = client.send(request);
    // Tested before reply.ok(), so a transfer stopped by the callback is reported as too large,
    // whatever error the client gives for it.
    if (overflow) return fail(prefix + too_large);
    if (!reply.ok()) return fail(prefix + reply.error_text);
    // A 3xx answer without a Location falls through to the status check below and fails there.
    if (reply.status >= 300 && reply.status < 400 && reply.header("Location")) {
      if (hop >= kMaxHops) return fail(prefix + "too many redirects");
      auto base = net::parse_url(at);
      // Location may be relative, so it is resolved against the address that sent it, not against
      // the first one.
      auto next = net::parse_url(std::string(*reply.header("Location")), base ? &*base : nullptr);
      if (!next) return fail(prefix + "bad redirect: " + std::string(*reply.header("Location")));
      at = next->href();
      continue;
    }
    if (reply.status < 200 || reply.status > 299)
      return fail(prefix + "the server answered " + std::to_string(reply.status) + " for " + at);
    return body;
  }
}

}  // namespace

Result<MinisignPublicKey> installation_public_key() {
  auto file = decode_base64(kUpdatePublicKey);
  if (!file) return fail("update signature: the built-in public key is not Base64");
  return parse_minisign_public_key(*file);
}

Result<Updater> Updater::set_up(const std::string& endpoint) {
  if (!is_https(endpoint)) return fail("update endpoint is not https: " + endpoint);
  auto key = installation_public_key();
  if (!key) return fail(key.error());
  Updater u;
  u.endpoint_ = endpoint;
  u.key_ = *key;
  return u;
}

Result<std::optional<UpdateRecord>> Updater::check() const {
  // The size text is written by hand and must change together with the limit: 1 << 20 bytes is 1
  // MiB.
  auto body = fetch(endpoint_, kMaxManifestBytes, "update manifest: ", "larger than 1 MiB");
  if (!body) return fail(body.error());
  auto record = read_update_manifest(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  if (!record) return fail(record.error());
  auto running = parse_semver(build::version());
  if (!running) return fail("update manifest: this program's version is not SemVer: " + std::string(build::version()));
  // An equal version gives none as well: with 1.4.0 running, a manifest for 1.4.0 or 1.3.9 offers
  // nothing.
  if (semver_order(record->semver, *running) <= 0) return std::optional<UpdateRecord>();
  return std::optional<UpdateRecord>(std::move(*record));
}

Result<std::vector<unsigned char>> Updater::download(const UpdateRecord& update) const {
  // The signature text and key id need only the record, so a mismatch costs no transfer of up to 1
  // GiB. The signature itself covers the whole body, hence the last check, and the bytes leave
  // only after it.
  auto sig = parse_minisign_signature(update.signature);
  if (!sig) return fail(sig.error());
  if (auto id = check_key_id(key_, *sig); !id) return fail(id.error());
  auto body = fetch(update.url, kMaxPackageBytes, "update package: ", "larger than 1 GiB");
  if (!body) return fail(body.error());
  if (auto ok = verify_minisign(key_, *sig, *body); !ok) return fail(ok.error());
  return std::move(*body);
}

}  // namespace vornix::update
