/*
 * Turns paths into stored links inside one store update, then builds the reply from a listing made
 * after the save. A path that fails a check goes to the skipped list with its reason and the loop
 * moves on, so one bad path does not stop the rest. Names are made unique against the store as it
 * grows during the call.
 */
#include "links/add_links.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/compose_hangul.hpp"
#include "base/utf8.hpp"
#include "links/link_kinds.hpp"
#include "links/link_listing.hpp"
#include "links/link_store.hpp"

namespace vornix::links {

namespace {

bool name_taken(const Store& store, std::string_view name) {
  for (const Link& link : store.files)
    if (link.name == name) return true;
  return false;
}

// The number goes between the stem and the rest: with "a.txt" taken, the stem "a" gives "a
// (2).txt", then "a (3).txt".
std::string unique_name(const Store& store, const std::string& name) {
  if (!name_taken(store, name)) return name;
  std::string_view stem = name_stem(name);
  std::string_view ext = std::string_view(name).substr(stem.size());
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = std::string(stem) + " (" + std::to_string(n) + ")" + std::string(ext);
    if (!name_taken(store, candidate)) return candidate;
  }
}

}  // namespace

std::string link_name_of(const std::string& path) {
  std::string_view rest = path;
  // Trailing separators and "." components name the same file as the path without them.
  for (;;) {
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    // "/a/b/./" loses its slash, then "/.", and yields "b"; "/." shrinks to nothing and yields the
    // empty name.
    if (rest.size() >= 2 && rest.ends_with("/.")) {
      rest.remove_suffix(2);
      continue;
    }
    break;
  }
  auto slash = rest.rfind('/');
  std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};
  return compose_hangul(utf8::decode_lossy(last));
}

Result<std::string> add_links(const std::filesystem::path& dir, const std::vector<std::string>& paths,
                              const Clock& clock, const FolderLog& log) {
  std::vector<std::string> added, skipped;
  auto saved = update_link_store(dir, [&](Store& store) {
    for (const std::string& path : paths) {
      std::string name = link_name_of(path);
      // A path that is not valid UTF-8 could not be found again from its stored text.
      if (!path.starts_with('/') || name.empty() || !utf8::is_valid(path)) {
        skipped.push_back(utf8::decode_lossy(path) + ": 파일 위치를 알 수 없어요");
        continue;
      }
      struct stat st {};
      // stat follows symbolic links, so a link to a folder is refused as a folder.
      bool have = ::stat(path.c_str(), &st) == 0;
      if (have && S_ISDIR(st.st_mode)) {
        skipped.push_back(name + ": 폴더는 연결할 수 없어요 (안의 파일을 골라 주세요)");
        continue;
      }
      if (!have || !S_ISREG(st.st_mode)) {
        skipped.push_back(name + ": 파일을 찾을 수 없어요");
        continue;
      }
      const Link* known = nullptr;
      // Paths match by exact text. Links appended earlier in this call count too, so a path given
      // twice is stored once and its name reported twice.
      for (const Link& link : store.files)
        if (link.path == path) {
          known = &link;
          break;
        }
      if (known) {
        added.push_back(known->name);
        continue;
      }
      // A clock before the epoch is stored as 0, since a negative count would wrap to a huge
      // unsigned value.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
      Link link{unique_name(store, name), path, ms > 0 ? static_cast<std::uint64_t>(ms) : 0};
      added.push_back(link.name);
      store.files.push_back(std::move(link));
    }
  }, log);
  if (!saved) return fail(saved.error());
  auto reply = nlohmann::json::parse(list_links(dir, log));
  reply["added"] = added;
  reply["skipped"] = skipped;
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD instead of making dump
  // throw.
  return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vornix::links
