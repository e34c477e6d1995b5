/*
 * Reads the manifest's JSON into a Manifest, from either an object or an array. A parser callback
 * notes repeated keys while the text is read; the members are then checked and copied by index,
 * and the id is checked last, for both forms. A failure gives an error text and no partly filled
 * Manifest.
 */
#include "runtimes/manifest.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <set>


namespace vornix::runtimes {

namespace {

// The order is that of the array form and must match the pointers in member(), which is called
// with an index into this list.
constexpr std::array<const char*, 5> kMembers = {"id", "target", "python", "uv", "node"};

std::string* member(Manifest& m, std::size_t i) {
  std::array<std::string*, 5> fields = {&m.id, &m.target, &m.python, &m.uv, &m.node};
  return fields[i];
}

// The id becomes a folder name under the runtimes folder, next to the lock file and the
// temporary unpack folders: it must not name anything else.
bool plain_folder_name(const std::string& id) {
  // Refusing a leading dot rules out "." and ".." together with hidden names.
  return !id.empty() && id.front() != '.' && id.find('/') == std::string::npos &&
         id.find('\0') == std::string::npos;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  // Every repeated top-level key: a repeated extra member is harmless, a repeated member is not.
  std::set<std::string> seen, repeated;
  nlohmann::json::parser_callback_t check = [&](int depth, nlohmann::json::parse_event_t event,
                                                nlohmann::json& parsed) {
    // Depth 1 means the keys of the outermost object; a key inside a nested object comes deeper
    // and is not counted.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      // Noted here because the finished document keeps one value per key and no longer shows the
      // repeat.
      if (!seen.insert(parsed.get<std::string>()).second) repeated.insert(parsed.get<std::string>());
    }
    // Returning false would drop the value from the document.
    return true;
  };
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text.begin(), text.end(), check);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }

  Manifest m;
  if (doc.is_array()) {
    if (doc.size() != kMembers.size()) {
      return fail("invalid length " + std::to_string(doc.size()) + ", expected 5 strings");
    }
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (!doc[i].is_string()) return fail(std::string("invalid type for `") + kMembers[i] + "`, expected a string");
      *member(m, i) = doc[i].get<std::string>();
    }
  } else if (doc.is_object()) {
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (repeated.contains(kMembers[i])) return fail(std::string("duplicate field `") + kMembers[i] + "`");
      auto it = doc.find(kMembers[i]);
      if (it == doc.end()) return fail(std::string("missing field `") + kMembers[i] + "`");
      if (!it->is_string()) return fail(std::string("invalid type for `") + kMembers[i] + "`, expected a string");
      *member(m, i) = it->get<std::string>();
    }
  } else {
    return fail(std::string("invalid type: ") + doc.type_name() + ", expected the runtimes manifest object");
  }
  if (!plain_folder_name(m.id)) return fail("`id` must be one plain folder name");
  return m;
}

}  // namespace vornix::runtimes
