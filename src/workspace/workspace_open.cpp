/*
 * Turns the current activity into a prepared folder and a JSON record. workspace_open reads the
 * activity and the resource folder on the calling thread, then waits for a pool job that works on
 * its own copies. The job checks the ids, makes the folder, prepares the runtimes, seeds or
 * refreshes the starter and prunes old set-aside entries, in that order. A failure up to and
 * including the seeding ends the opening; a failed helper refresh only reaches the log.
 */
#include "workspace/workspace_open.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/ids.hpp"
#include "base/json_quote.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "platform/folders.hpp"
#include "platform/own_folder.hpp"
#include "workspace/file_io.hpp"
#include "workspace/starter.hpp"
#include "workspace/starter_templates.hpp"

namespace vornix::workspace {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHelperFiles[] = {"vornix/capture.ts", "vornix/vite-plugin.ts", "server/ai.ts"};
constexpr std::string_view kPageFile = "src/components/Page.tsx";

// Follows links, so a link to a regular file counts too; a missing path or a failing stat gives
// false.
bool is_plain_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The search goes on behind each match in the source text, so inserted text is not searched again.
// The scan advances by the length of `find`, which therefore must not be empty.
std::string replace_all(std::string_view text, std::string_view find, std::string_view replace) {
  std::string out;
  std::size_t i = 0;
  for (std::size_t at; (at = text.find(find, i)) != std::string_view::npos; i = at + find.size()) {
    out.append(text.substr(i, at - i));
    out.append(replace);
  }
  out.append(text.substr(i));
  return out;
}

// Makes the activity folder one level at a time, checking each level with the terminals' folder
// check before anything is made inside it: a project or activity folder that is a link leading
// out of the workspace stops the opening before the starter or the runtimes go there.
Result<void> make_activity_folder(const fs::path& root, const fs::path& project, const fs::path& dir) {
  auto create_failed = [&](const std::string& error) { return fail("create " + dir.string() + ": " + error); };
  if (auto made = create_folders(root); !made) return create_failed(made.error());
  // The project comes first because mkdir makes one level only. EEXIST passes, as a reopened
  // activity already has its folders, and the check after it judges whatever stands there.
  for (const fs::path& level : {project, dir}) {
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return create_failed(std::strerror(errno));
    if (!platform::dir_in_workspace(level, root)) return fail(platform::kNotActivityFolder);
  }
  return {};
}

// Drops what earlier opens and runs set aside in place of the program's own folder, and inside it,
// once it is old or beyond the newest few.
void prune_set_aside_entries(const fs::path& dir) {
  UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;
  const auto now = std::chrono::system_clock::now();
  prune_set_aside(folder.get(), ".vornix", now);
  // O_NOFOLLOW makes this fail when ".vornix" is itself a link, so nothing is pruned behind one.
  UniqueFd own(::openat(folder.get(), ".vornix", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (own) prune_set_aside(own.get(), "", now);
}

}  // namespace

std::span<const StarterPatch> starter_patches() {
  // What the program sets aside in place of ".vornix" stays out of git like ".vornix" itself.
  static constexpr StarterPatch kPatches[] = {
      {".gitignore", "/.vornix/\n", "/.vornix/\n/.vornix.set-aside-*\n"},
  };
  return kPatches;
}

std::string to_json_text(const WorkspaceInfo& info) {
  // The runtime text goes in unquoted because it is a JSON object already; quoting it would turn
  // it into a string.
  return "{\"key\":" + json_quote(info.key) + ",\"projectId\":" + json_quote(info.project_id) +
         ",\"dir\":" + json_quote(info.dir) + ",\"projectName\":" + json_quote(info.project_name) +
         ",\"activityName\":" + json_quote(info.activity_name) + ",\"runtime\":" + info.runtime_json + "}";
}

Result<std::vector<std::string>> refresh_starter_helpers(const fs::path& dir,
                                                         const std::function<void(std::string_view)>& log,
                                                         std::span<const StarterPatch> patches) {
  std::vector<std::string> written;
  // Stops at the first failed write. Files written before that stay changed, but the caller gets
  // only the error and not their paths.
  auto refresh = [&]() -> Result<void> {
    for (const auto& row : starter_templates()) {
      bool helper = false;
      for (auto h : kHelperFiles) helper = helper || row.path == h;
      if (!helper) continue;
      auto current = read_file_below(dir, row.path);
      // An identical helper is skipped, so a repeated open writes nothing and logs nothing. A
      // missing, unreadable or differing one is written from the template, which also undoes local
      // edits to it.
      if (current && utf8::is_valid(*current) && *current == row.contents) continue;
      if (auto w = write_file_below(dir, row.path, row.contents, true); !w) return w;
      written.emplace_back(row.path);
    }
    if (const auto* page = find_starter_template(kPageFile)) {
      // Unlike the helpers, the page is compared with nothing: as long as a regular file stands
      // there, it keeps its contents.
      if (!is_plain_file(dir / std::string(kPageFile))) {
        // Its folder is not made: a folder without "src/components" is not the starter's any more.
        if (auto w = write_file_below(dir, kPageFile, page->contents, false); !w) return w;
        written.emplace_back(kPageFile);
      }
    }
    for (const auto& patch : patches) {
      auto text = read_file_below(dir, patch.path);
      if (!text || !utf8::is_valid(*text)) continue;
      // Text that already holds the replacement is left alone. The .gitignore patch depends on
      // this: its new text still contains "/.vornix/\n", so without the second test every open
      // would add one more set-aside line.
      if (text->find(patch.find) == std::string::npos || text->find(patch.replace) != std::string::npos) continue;
      if (auto w = write_file_below(dir, patch.path, replace_all(*text, patch.find, patch.replace), false); !w)
        return w;
      written.emplace_back(patch.path);
    }
    return {};
  };
  if (auto done = refresh(); !done) {
    if (log) log("starter helpers not refreshed: " + done.error());
    return fail(done.error());
  }
  if (!written.empty() && log) {
    std::string line = "starter helpers refreshed: ";
    for (std::size_t i = 0; i < written.size(); ++i) line += (i ? ", " : "") + written[i];
    log(line);
  }
  return written;
}

Result<WorkspaceInfo> workspace_open_job(const CurrentActivity& target,
                                         const std::optional<fs::path>& resource_folder,
                                         const OpenServices& services) {
  // Both ids become path components below, so they are checked before a path is built from them.
  if (!is_valid_id(target.project_id) || !is_valid_id(target.activity_id)) return fail("invalid id");
  const fs::path root = services.workspace_root();
  const fs::path project = root / target.project_id;
  const fs::path dir = project / target.activity_id;
  if (auto made = make_activity_folder(root, project, dir); !made) return fail(made.error());

  // This runs before the seeding, so whatever it leaves directly in the folder has to be an
  // ignorable entry; otherwise the folder counts as the student's own and gets no starter.
  auto runtime = services.prepare_runtimes(resource_folder, dir);
  if (!runtime) return fail(runtime.error());

  auto seeded = seed_starter_if_empty(dir, target.activity_name);
  if (!seeded) return fail("starter: " + seeded.error());
  // A folder seeded just now is current already, and one without this plugin file is not treated
  // as a starter folder, so neither is refreshed.
  if (!*seeded && is_plain_file(dir / "vornix" / "vite-plugin.ts")) {
    (void)refresh_starter_helpers(dir, services.log);  // reports through the log only
  }
  prune_set_aside_entries(dir);
  return WorkspaceInfo{
      .key = target.activity_id,
      .project_id = target.project_id,
      .dir = dir.string(),
      .project_name = target.project_name,
      .activity_name = target.activity_name,
      .runtime_json = std::move(*runtime),
  };
}

Result<std::string> workspace_open(const std::function<std::optional<CurrentActivity>()>& read_current,
                                   const std::function<std::optional<fs::path>()>& resource_folder,
                                   const OpenServices& services, ThreadPool& blocking) {
  std::optional<CurrentActivity> target = read_current ? read_current() : std::nullopt;
  if (!target) return fail(std::string(kNoOpenActivity));
  std::optional<fs::path> resources = resource_folder ? resource_folder() : std::nullopt;
  auto job = blocking.submit([target = *target, resources, services] {
    return workspace_open_job(target, resources, services);
  });
  Result<WorkspaceInfo> info;
  try {
    // get() waits for the job and rethrows what it threw; the handlers turn that into an error
    // result, so the command answers instead of throwing.
    info = job.get();
  } catch (const std::exception& e) {
    return fail(std::string("workspace job failed: ") + e.what());
  } catch (...) {
    return fail("workspace job failed");
  }
  if (!info) return fail(info.error());
  return to_json_text(*info);
}

}  // namespace vornix::workspace
