/*
 * Takes the starter app through its whole life and reduces the result to a pass flag and a detail
 * text. run_starter_step seeds the folder, brings up a dev server, edits the app's sources under
 * it, builds, then tries the build as a server and as a deploy package. The order matters: the
 * route and table that check_database writes stay in the sources, so the later build contains them
 * and check_built_server can ask for them. A seeding error or a dev server without an address ends
 * the run early; later failures are noted in the text and the run goes on.
 */
#include "selftest/starter_step.hpp"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "deploy/pack_dist.hpp"
#include "dev/dev_record.hpp"
#include "dev/dev_registry.hpp"
#include "dev/dev_worker.hpp"
#include "net/port_probe.hpp"
#include "platform/env_pairs.hpp"
#include "platform/ports.hpp"
#include "platform/process.hpp"
#include "runtimes/child_env.hpp"
#include "selftest/starter_app.hpp"
#include "selftest/starter_http.hpp"
#include "workspace/starter.hpp"


namespace vornix::selftest {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "
constexpr std::string_view kOk200 = "HTTP/1.1 200";
// Ends with the opening backtick, so the schema text starts right behind the marker.
constexpr std::string_view kSchemaMarker = "const SCHEMA = `";
constexpr std::string_view kApiMarker = "export default app";
// Must end in '/', because check_deploy_build appends "assets/" to it directly.
constexpr std::string_view kDeployBase = "/apps/selftest0001/";
// What kRoute reports for one row with the keys id and body. It is not a part of kSecondReply, nor
// the other way round, so a reply under the old schema cannot satisfy the wait for the new one.
constexpr std::string_view kFirstReply = "rows=1 cols=id+body plain=true";
constexpr std::string_view kSecondReply = "rows=1 cols=id+body+stars plain=true";
// Starts with a comma because it is appended to the last column of the table definition. The
// default gives rows that already exist a value for a NOT NULL column.
constexpr std::string_view kStarsColumn = ", stars INTEGER NOT NULL DEFAULT 0";
// The builds have no limit of their own; this only keeps a hung build from holding the run forever.
constexpr auto kBuildLimit = std::chrono::hours(24);

// The check's route: seven lines, the first one empty. It adds a row only to an empty table, then
// reports the row count, the first row's columns and whether the rows are plain objects.
constexpr std::string_view kRoute =
    "\n"
    "app.get(\"/vornix-db\", (c) => {\n"
    "  db.prepare(\"INSERT INTO notes (body) SELECT ? WHERE NOT EXISTS (SELECT 1 FROM notes)\").run(\"hello\");\n"
    "  const rows = db.prepare(\"SELECT * FROM notes\").all();\n"
    "  const plain = rows.every((row) => Object.getPrototypeOf(row) === Object.prototype);\n"
    "  return c.json({ check: `rows=${rows.length} cols=${Object.keys(rows[0] ?? {}).join(\"+\")} plain=${plain}` });\n"
    "});\n";

std::string status_name(dev::DevStatus status) {
  switch (status) {
    case dev::DevStatus::installing: return "Installing";
    case dev::DevStatus::starting: return "Starting";
    case dev::DevStatus::running: return "Running";
    case dev::DevStatus::stopped: return "Stopped";
    case dev::DevStatus::failed: return "Failed";
  }
  // Reached only by a value outside the enumerators, which is then reported as a failure.
  return "Failed";
}

// A failed request counts as a bad page. The status must open the reply, while the title may stand
// anywhere in it.
bool page_ok(const Result<std::string>& reply) {
  return reply && reply->starts_with(kOk200) && reply->find(kStarterTitle) != std::string::npos;
}

// Writes in place (not through a rename), so the dev server's file watcher sees a change.
Result<void> write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (out) out.flush();
  // A failed stream need not set errno, so EIO stands in when it is 0 and the message still names
  // an error.
  if (!out) return fail(path.string() + ": " + std::strerror(errno ? errno : EIO));
  return {};
}

// The database module with the check's table in place of its schema body.
Result<std::string> schema_with_table(std::string_view db_module, std::string_view column) {
  // Everything up to and including the opening backtick is kept, the old schema body is dropped,
  // and the text goes on from the closing backtick. That is the first backtick after the marker,
  // so the old body must not contain one. With an empty column the table has id and body; with
  // kStarsColumn it also gets stars.
  const auto marker = db_module.find(kSchemaMarker);
  if (marker == std::string_view::npos) return fail("no SCHEMA in db.ts");
  const auto body = marker + kSchemaMarker.size();
  const auto close = db_module.find('`', body);
  if (close == std::string_view::npos) return fail("no SCHEMA in db.ts");
  return std::string(db_module.substr(0, body)) +
         "\nCREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, body TEXT NOT NULL" + std::string(column) +
         ");\n" + std::string(db_module.substr(close));
}

// The import goes to the very top and the route right before the export line, where the module's
// own app is already defined. Without the marker there is no known place for the route, so the
// module is refused.
Result<std::string> api_with_route(std::string_view api_module) {
  const auto marker = api_module.find(kApiMarker);
  if (marker == std::string_view::npos) return fail("no `export default app` in api.ts");
  return "import { db } from \"./db\";\n" + std::string(api_module.substr(0, marker)) + std::string(kRoute) + "\n" +
         std::string(api_module.substr(marker));
}

// Counts direct entries only, whether files or directories. A missing directory or an error
// halfway gives 0, not a partial count.
std::size_t count_entries(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? 0 : n;
}

// Early returns fill in only the text, so ok stays false unless a check sets it.
struct DbCheck {
  std::string text;
  bool ok = false;
};

// Drives one schema change through the running dev server: write the first table and the route,
// wait for the route's reply, then rewrite db.ts with one more column and wait again. CREATE TABLE
// IF NOT EXISTS leaves an existing table alone, so that statement by itself would not make stars
// appear in the second reply. The edited files are left in place for the builds that follow.
DbCheck check_database(const fs::path& folder, const std::string& dev_url, std::chrono::milliseconds wait) {
  const fs::path db_path = folder / "server/db.ts";
  const fs::path api_path = folder / "server/api.ts";
  auto db_text = read_file(db_path);
  auto api_text = read_file(api_path);
  if (!db_text || !api_text) return {"no server/db.ts or server/api.ts"};
  // Both new modules are composed before either is written, so a missing marker leaves the sources
  // untouched.
  auto first_db = schema_with_table(*db_text, "");
  if (!first_db) return {first_db.error()};
  auto api = api_with_route(*api_text);
  if (!api) return {api.error()};
  if (auto w = write_text(db_path, *first_db); !w) return {"couldn't write the check: " + w.error()};
  if (auto w = write_text(api_path, *api); !w) return {"couldn't write the check: " + w.error()};

  const std::string probe = dev_url + "api/vornix-db";
  const bool first = wait_for_reply_text(probe, kFirstReply, wait);
  bool second = false;
  if (first) {
    // Built from the text read at the start, not from the file as it is now, so the result holds
    // one table definition.
    auto second_db = schema_with_table(*db_text, kStarsColumn);
    if (second_db && write_text(db_path, *second_db)) second = wait_for_reply_text(probe, kSecondReply, wait);
  }
  const std::size_t backups = count_entries(folder / ".data/backups");
  // Asks once more, so the text shows what the route answers now, or nothing when the request
  // fails.
  if (!first) return {"WRONG: " + reply_last_line(probe)};
  if (!second) return {"table made, but the column wasn't added: " + reply_last_line(probe)};
  // Passing also needs exactly one entry in the backups folder; the count is in the text so that
  // another number can be seen.
  return {"ok (table made, column added with its row kept, " + std::to_string(backups) + " backup)", backups == 1};
}

// Prepares a command line for the app's folder. The returned options have an environment in every
// case, which lets callers apply set_env to *cmd.env without a check.
platform::SpawnOptions shell(const std::string& line, const fs::path& folder, const fs::path& root,
                             const Settings& settings) {
  auto cmd = runtimes::build_shell_command(line, folder, root, settings);
  // An unset environment is filled in first, because the next step removes a variable from it.
  if (!cmd.env) cmd.env = runtimes::current_environment();
  // The app's base is "/app/" unless a step asks for another one.
  std::erase_if(*cmd.env, [](const auto& p) { return p.first == "VORNIX_BASE"; });
  cmd.kill_on_exit = true;
  return cmd;
}

// The views point into the given text, which must outlive them. "a\n\nb\n" gives "a", "" and "b":
// empty lines count, but a final line end adds no extra one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::string join(const auto& parts, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out += sep;
    out += p;
    first = false;
  }
  return out;
}

// Rounds down, so 2047 bytes show as 1 and anything under 1024 as 0.
std::string kb(std::uintmax_t bytes) { return std::to_string(bytes / 1024); }

struct BuiltServer {
  std::string text;
  bool ok = false;
};

// Starts dist/server.js on a free port with an empty data directory and asks for the check's route
// and the page. The build was made after the stars column went into db.ts, so the very first
// schema on this database already has it and kSecondReply is the reply to expect.
BuiltServer check_built_server(const fs::path& folder, const fs::path& root, const Settings& settings,
                               std::chrono::milliseconds wait) {
  std::uint16_t port = 0;
  {
    auto listener = platform::pick_free_port();
    auto chosen = listener ? platform::local_port(listener->get()) : Result<std::uint16_t>(fail(""));
    if (!chosen) return {"no free port"};
    port = *chosen;
  }  // the listener closes here, before the server takes the port
  // Made absolute so that its meaning does not depend on the directory the server runs in.
  // Removing leftovers of an earlier run is what makes the database fresh.
  const fs::path data = fs::absolute(folder / ".vornix/built-check-data");
  std::error_code ec;
  fs::remove_all(data, ec);

  auto cmd = shell("node dist/server.js", folder, root, settings);
  platform::set_env(*cmd.env, "PORT", std::to_string(port));
  platform::set_env(*cmd.env, "VORNIX_DATA_DIR", data.string());
  cmd.null_output = true;
  auto child = platform::spawn(cmd);
  if (!child) return {"could not start node"};

  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/app/";
  // This wait also gives the server time to start, so the page request after it needs no retries.
  const bool api_ok = wait_for_reply_text(base + "api/vornix-db", kSecondReply, wait);
  const bool page = page_ok(http_get_url(base));
  // The command goes through a shell, so node may be a child of the process we started; the whole
  // tree is ended before the wait collects that process.
  platform::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
  child->wait();

  // A missing file is not an error of its own here; it shows as 0 KB.
  const auto size = fs::file_size(folder / "dist/server.js", ec);
  const bool ok = page && api_ok;
  return {std::string(ok ? "ok" : "WRONG") + " (server.js " + kb(ec ? 0 : size) + " KB, page " + (page ? "ok" : "NO") +
              ", API on a fresh database " + (api_ok ? "ok" : "NO") + ")",
          ok};
}

// Builds again with the deploy base and looks for asset paths under it in the page, that is for
// "/apps/selftest0001/assets/". The package is only measured and then dropped.
BuiltServer check_deploy_build(const fs::path& folder, const fs::path& root, const Settings& settings) {
  auto cmd = shell("npm run build", folder, root, settings);
  // Has to follow shell(), which removes this variable from the environment.
  platform::set_env(*cmd.env, "VORNIX_BASE", std::string(kDeployBase));
  cmd.null_output = true;
  auto child = platform::spawn(cmd);
  if (!child || child->wait() != 0) return {"FAILED to build"};
  // An unreadable page becomes an empty text, so the search below finds nothing and the check
  // fails.
  const std::string page = read_file(folder / "dist/public/index.html").value_or("");
  const bool under_base = page.find(std::string(kDeployBase) + "assets/") != std::string::npos;
  auto packed = deploy::pack_dist(folder / "dist");
  if (!packed) return {"FAILED to pack: " + packed.error()};
  return {std::string(under_base ? "ok" : "WRONG") + " (" + kb(packed->size()) + " KB packed, paths under " +
              std::string(kDeployBase) + " " + (under_base ? "yes" : "NO") + ")",
          under_base};
}

}  // namespace

StepOutcome run_starter_step(const fs::path& root, const fs::path& folder, const StarterStepOptions& options) {
  const Settings& settings = *options.settings;
  // 1-2: the starter, written anew.
  std::error_code ec;
  fs::remove_all(folder, ec);
  // The outcome of the removal is dropped; only a failure to create the folder counts.
  ec.clear();
  fs::create_directories(folder, ec);
  if (ec) return {false, "starter: " + ec.message()};
  if (auto seeded = workspace::seed_starter_if_empty(folder, kStarterTitle); !seeded)
    return {false, "starter: " + seeded.error()};
  if (options.after_seed) options.after_seed(folder);

  // 3: our own dev server record, seen by nobody else.
  auto server = std::make_shared<dev::DevServer>();
  server->dir = folder;
  server->runtimes_root = root;
  server->notify = [] {};
  server->settings = options.settings;
  const auto started = std::chrono::steady_clock::now();
  dev::restart_dev_worker(server);
  auto snap = dev::dev_status_snapshot(*server);
  // Leaves as soon as the server is neither installing nor starting, or when dev_wait is over. A
  // server that failed therefore does not use up the whole wait.
  while ((snap.status == dev::DevStatus::installing || snap.status == dev::DevStatus::starting) &&
         std::chrono::steady_clock::now() - started <= options.dev_wait) {
    std::this_thread::sleep_for(500ms);
    snap = dev::dev_status_snapshot(*server);
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Whole seconds, rounded to the nearest: 12.4 gives "Running after 12s".
  const std::string state = status_name(snap.status) + " after " + std::to_string(std::llround(waited)) + "s";

  // 4: no address, nothing more to look at.
  if (!snap.url) {
    // The address decides here, not the status, and the worker has to be stopped on this way out
    // too.
    dev::stop_dev_server(*server);
    return {false, state + ": " + snap.message.value_or("") + "\n" + join(snap.log, "\n")};
  }
  const std::string dev_url = *snap.url;

  // 5-6: the page, then the database through a schema change.
  const bool page = page_ok(http_get_url(dev_url));
  const DbCheck db = check_database(folder, dev_url, options.reply_wait);

  // 7: a build while the dev server runs.
  bool built = false;
  // Remains the log when the command cannot be run at all.
  std::string build_log = "could not run";
  if (auto run = platform::run_capture(shell("npm run build", folder, root, settings), kBuildLimit)) {
    // A run cut off by the limit does not count as built, whatever its exit code.
    built = run->exit_code == 0 && !run->timed_out;
    build_log = utf8::decode_lossy(run->out) + utf8::decode_lossy(run->err);
  }

  // 8: the dev server is still there.
  const bool still_serving = http_get_url(dev_url).value_or("").starts_with(kOk200);

  // 9-10: the built server on a fresh database, then the deploy build.
  BuiltServer built_server{"not built"};
  BuiltServer deploy_build{"not built"};
  if (built) {
    // The built server is asked under /app/, so it is checked before the deploy build puts a page
    // for another base into dist.
    built_server = check_built_server(folder, root, settings, options.reply_wait);
    deploy_build = check_deploy_build(folder, root, settings);
  }

  // 11: stopping closes the port.
  dev::stop_dev_server(*server);
  // Gives the port time to close before the single probe.
  std::this_thread::sleep_for(options.stop_probe_delay);
  const bool port_closed = !net::port_open(dev_url);

  // 12-13.
  std::string log_part = build_log;
  // A failed build keeps its whole log, a good one just its last six lines: of 20 lines the first
  // 14 are erased.
  if (built) {
    auto lines = lines_of(build_log);
    if (lines.size() > 6) lines.erase(lines.begin(), lines.end() - 6);
    log_part = join(lines, "\n");
  }
  std::string detail = "dev server " + state + " at " + dev_url;
  detail += std::string(kDot) + "page " + (page ? "ok" : "WRONG");
  detail += std::string(kDot) + "database " + db.text;
  detail += std::string(kDot) + "npm run build next to it " + (built ? "ok" : "FAILED");
  detail += std::string(kDot) + "still serving " + (still_serving ? "yes" : "NO");
  detail += std::string(kDot) + "built server " + built_server.text;
  detail += std::string(kDot) + "deploy build " + deploy_build.text;
  detail += std::string(kDot) + "stopped (port closed) " + (port_closed ? "yes" : "NO");
  detail += "\n" + log_part;
  // Every check has to hold. When the build fails, both results that depend on it keep ok at
  // false.
  const bool passed = page && db.ok && built && built_server.ok && deploy_build.ok && still_serving && port_closed;
  return {passed, detail};
}

StepOutcome selftest_starter_app(const fs::path& runtimes_root, const fs::path& folder, const Settings& settings) {
  StarterStepOptions options;
  // The dev server record shares ownership of the settings, so they are copied here instead of
  // pointing at the caller's object.
  options.settings = std::make_shared<const Settings>(settings);
  return run_starter_step(runtimes_root, folder, options);
}

}  // namespace vornix::selftest
