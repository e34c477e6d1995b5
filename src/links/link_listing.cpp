/*
 * Presents the stored links in three ways: as JSON for the page, as prose for the model, and as a
 * lookup by name. Each call loads the store afresh and checks the files on disk, so a link whose
 * file is gone stays in the list and is shown as missing. Nothing here saves the store.
 */
#include "links/link_listing.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "links/bounded_read.hpp"
#include "links/link_kinds.hpp"

namespace vornix::links {

namespace fs = std::filesystem;

std::string list_links(const fs::path& dir, const FolderLog& log) {
  auto files = nlohmann::json::array();
  for (const Link& link : load_link_store(dir, log).files) {
    nlohmann::json entry = {{"name", link.name}, {"path", link.path}};
    // One stat feeds exists, size and modified, so they describe the same moment. The kind is
    // asked for just when the stat succeeds, since classify_link would call an absent file text.
    auto st = regular_file_stat(link.path);
    entry["exists"] = st.has_value();
    entry["kind"] = st ? std::string(kind_name(classify_link(link.path))) : std::string("missing");
    entry["size"] = st ? nlohmann::json(static_cast<std::uint64_t>(st->st_size)) : nlohmann::json(nullptr);
    entry["modified"] = nullptr;
    // Seconds and nanoseconds become milliseconds: 1,700,000,000 s and 250,000,000 ns give
    // 1700000000250. A time before 1970 stays null, as the unsigned cast would turn it into a huge
    // number.
    if (st && st->st_mtim.tv_sec >= 0)
      entry["modified"] = static_cast<std::uint64_t>(st->st_mtim.tv_sec) * 1000 + st->st_mtim.tv_nsec / 1000000;
    files.push_back(std::move(entry));
  }
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default handler would
  // throw.
  return nlohmann::json{{"files", std::move(files)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<FoundLink> find_linked_file(const fs::path& dir, std::string_view name, const FolderLog& log) {
  std::string_view query = utf8::trim(name);
  if (query.empty()) return fail("name is required");
  Store store = load_link_store(dir, log);
  const Link* chosen = nullptr;
  // Each pass goes through the whole list before a looser one starts, so an exact match late in
  // the list wins over a folded match near its front. `chosen` points into `store.files`, which
  // must not change while it is in use.
  for (const Link& link : store.files)
    if (link.name == query) {
      chosen = &link;
      break;
    }
  std::string folded_query = folded_name(query);
  if (!chosen)
    for (const Link& link : store.files)
      if (folded_name(link.name) == folded_query) {
        chosen = &link;
        break;
      }
  // The query is compared whole with each stem: "report" finds "Report.pdf". If "report.docx" is
  // linked as well there are two matches, and the choice is dropped in favour of the error that
  // lists the names.
  if (!chosen) {
    int matches = 0;
    for (const Link& link : store.files)
      if (folded_name(name_stem(link.name)) == folded_query) {
        ++matches;
        chosen = &link;
      }
    if (matches != 1) chosen = nullptr;
  }
  if (!chosen) {
    if (store.files.empty())
      return fail("No file named 「" + std::string(name) +
                  "」 is linked — none is. The student links files with 가져오기 › 내 컴퓨터의 파일.");
    std::string names;
    for (const Link& link : store.files) names += (names.empty() ? "" : ", ") + link.name;
    return fail("No linked file is named 「" + std::string(name) + "」. Linked: " + names);
  }
  if (!regular_file_stat(chosen->path))
    return fail("「" + chosen->name + "」 is no longer at " + chosen->path +
                " (moved or deleted). Ask the student to link it again with 가져오기.");
  // The link is copied out because `chosen` points into the local store, which ends with this
  // call.
  return FoundLink{*chosen, fs::path(chosen->path)};
}

std::string linked_files_listing(const fs::path& dir, const FolderLog& log) {
  Store store = load_link_store(dir, log);
  if (store.files.empty())
    return "The student hasn't linked any files from their computer. They can with 가져오기 › 내 컴퓨터의 파일 (or by "
           "dropping files on the chat).";
  std::string out =
      "Files the student linked from their computer (outside this folder — read one with linked_files and its "
      "name; copy one in with copy_linked_file when the app needs it):\n";
  for (const Link& link : store.files) {
    auto st = regular_file_stat(link.path);
    if (!st)
      out += "- " + link.name + " — MISSING: no longer at " + link.path +
             " (moved or deleted); the student can link it again\n";
    else
      out += "- " + link.name + " — " + kind_label(classify_link(link.path), link.name) + ", " +
             size_text(static_cast<std::uint64_t>(st->st_size)) + "\n";
  }
  return out;
}

}  // namespace vornix::links
