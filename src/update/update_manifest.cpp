/*
 * Turns the manifest text into an UpdateRecord, or into an error that names the first problem
 * found. Parsing notes repeated keys on the way; then the top-level texts, the version, the
 * platform entry, the package URL and the signature are checked in that order, each failure ending
 * the read. The ordering of versions works on what the version parser returns and relies on the
 * checks made there.
 */
#include "update/update_manifest.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

#include "net/url.hpp"
#include "update/minisign.hpp"

namespace vornix::update {
namespace {

using nlohmann::json;
constexpr std::string_view kManifestPrefix = "update manifest: ";

bool is_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}
bool is_ident(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-") ==
                           std::string_view::npos;
}
// Takes "0" and "10" but not "", "01" or "1x"; a value above 64 bits, such as
// 18446744073709551616, fails in from_chars instead of wrapping.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}
// Keeps empty parts: "1..2" gives "1", "" and "2", and empty text gives one empty part, which the
// callers' checks then refuse.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  auto bad = [&] { return fail(std::string(kManifestPrefix) + "version is not SemVer: " + std::string(text)); };
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // The build part is cut first because it may hold a dash itself: "1.2.3-rc-1+a-b" leaves
  // "1.2.3-rc-1", whose first dash then splits off "rc-1".
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto nums = split_dots(core);
  SemVer v;
  if (nums.size() != 3 || !parse_number(nums[0], v.major) || !parse_number(nums[1], v.minor) ||
      !parse_number(nums[2], v.patch))
    return bad();
  // The flag, not the text, decides: "1.0.0-" has an empty identifier and is refused, while
  // "1.0.0" has none to check.
  if (has_pre) {
    for (auto id : split_dots(pre)) {
      // Leading zeros are refused only in all-digit identifiers: "01" fails, "0a" passes.
      // semver_order relies on this.
      if (!is_ident(id) || (is_digits(id) && id.size() > 1 && id[0] == '0')) return bad();
      v.pre.emplace_back(id);
    }
  }
  if (has_build)
    for (auto id : split_dots(build))
      if (!is_ident(id)) return bad();
  return v;
}

std::strong_ordering semver_order(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases.
  if (a.pre.empty() || b.pre.empty()) return a.pre.empty() <=> b.pre.empty();
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const auto &x = a.pre[i], &y = b.pre[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    // Compared as text, so long digit runs cannot overflow: "9" is below "10" by length, though
    // plain text order would say otherwise.
    if (xn && yn) {
      // No leading zeros, so the longer number is the larger one.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x.compare(y) <=> 0; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below a textual one: "1.0.0-1" comes before "1.0.0-alpha".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // All shared identifiers are equal here, so the longer list wins: "alpha" is below "alpha.1".
  return a.pre.size() <=> b.pre.size();
}

Result<UpdateRecord> read_update_manifest(std::string_view text) {
  // Every object's keys; one given twice anywhere makes the manifest ambiguous.
  std::vector<std::set<std::string>> open;
  std::string repeated;
  // Keeps one set per object still open, innermost last, so the same key in two different objects
  // is fine: {"a":{"b":1},"b":2} passes. The finished document could not show a repeat, since it
  // holds one value per key.
  json::parser_callback_t check = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    else if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
    else if (event == json::parse_event_t::key && !open.empty() && parsed.is_string() &&
             !open.back().insert(parsed.get<std::string>()).second && repeated.empty())
      repeated = parsed.get<std::string>();
    // False would drop the value from the document.
    return true;
  };
  json doc;
  try {
    doc = json::parse(text.begin(), text.end(), check);
  } catch (const json::exception& e) {
    return fail(std::string(kManifestPrefix) + "not JSON: " + e.what());
  }
  if (!repeated.empty()) return fail(std::string(kManifestPrefix) + "key `" + repeated + "` given twice");
  if (!doc.is_object()) return fail(std::string(kManifestPrefix) + "not a JSON object");

  // An absent optional key leaves out as it was; a present one must be text, so even "notes": null
  // is refused.
  auto text_of = [&](const json& obj, const char* key, bool required, std::string& out) -> Result<void> {
    auto it = obj.find(key);
    if (it == obj.end()) {
      if (required) return fail(std::string(kManifestPrefix) + "missing `" + key + "`");
      return {};
    }
    if (!it->is_string()) return fail(std::string(kManifestPrefix) + "`" + key + "` is not text");
    out = it->get<std::string>();
    return {};
  };

  UpdateRecord r;
  for (auto [key, required, out] : {std::tuple{"version", true, &r.version}, std::tuple{"notes", false, &r.notes},
                                    std::tuple{"pub_date", false, &r.pub_date}})
    if (auto ok = text_of(doc, key, required, *out); !ok) return fail(ok.error());
  auto semver = parse_semver(r.version);
  if (!semver) return fail(semver.error());
  r.semver = std::move(*semver);

  auto platforms = doc.find("platforms");
  if (platforms == doc.end()) return fail(std::string(kManifestPrefix) + "missing `platforms`");
  if (!platforms->is_object()) return fail(std::string(kManifestPrefix) + "`platforms` is not an object");
  auto entry = platforms->find(std::string(kUpdatePlatform));
  if (entry == platforms->end())
    return fail(std::string(kManifestPrefix) + "no package for " + std::string(kUpdatePlatform));
  if (!entry->is_object())
    return fail(std::string(kManifestPrefix) + "`" + std::string(kUpdatePlatform) + "` is not an object");
  std::string signature64;
  if (auto ok = text_of(*entry, "url", true, r.url); !ok) return fail(ok.error());
  if (auto ok = text_of(*entry, "signature", true, signature64); !ok) return fail(ok.error());
  auto url = net::parse_url(r.url);
  if (!url || url->scheme() != "https")
    return fail(std::string(kManifestPrefix) + "package url is not https: " + r.url);
  auto signature = decode_base64(signature64);
  if (!signature) return fail(std::string(kManifestPrefix) + "`signature` is not Base64");
  r.signature = std::move(*signature);
  return r;
}

}  // namespace vornix::update
