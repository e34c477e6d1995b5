// The tsserver client and the diagnostics run against the stand-in server.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "dev/tsserver_client.hpp"
#include "dev/typescript_diagnostics.hpp"
#include "support/wait.hpp"
#include "ts_fixture.hpp"

namespace vornix::dev {
namespace {

using nlohmann::json;
using test::FakeTsActivity;
using test::read_file;
using test::test_settings;
using test::wait_until;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The expected text pins the exact bytes: nlohmann's default object keeps its keys in sorted
// order, so "arguments" comes before "command", and dump() adds no blanks. Each request is one
// line ended by a newline, and the first number on a new server is 1.
TEST(TsClient, FirstRunWritesExactRequestLines) {
  FakeTsActivity act;
  const fs::path a = act.write("src/a.ts", "export const a = 1;\n");
  EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, {a}, test_settings()), std::nullopt);
  const std::string d = act.dir.string();
  EXPECT_EQ(act.log_text(),
            R"({"arguments":{"file":")" + d + R"(/src/a.ts","projectRootPath":")" + d +
                R"("},"command":"open","seq":1,"type":"request"})" + "\n" +
                R"({"arguments":{"file":")" + d +
                R"(/src/a.ts"},"command":"syntacticDiagnosticsSync","seq":2,"type":"request"})" + "\n" +
                R"({"arguments":{"file":")" + d +
                R"(/src/a.ts"},"command":"semanticDiagnosticsSync","seq":3,"type":"request"})" + "\n");
  // The server outlives the call. It stays in the process-wide table under the activity folder,
  // which is how the next run can reuse it.
  EXPECT_TRUE(test::ts_server_running(act.dir));
}

TEST(TsClient, LaterRunsFollowTheDisk) {
  FakeTsActivity act;
  const fs::path a = act.write("src/a.ts", "export const a = 1;\n");
  // Each requested file is checked for syntax first and then for types, always as this pair.
  const Strings a_checks = {"syntacticDiagnosticsSync src/a.ts", "semanticDiagnosticsSync src/a.ts"};
  auto run = [&](std::vector<fs::path> files) {
    // Removing the log before the run leaves only that run's requests for requests() and, at the
    // end, seqs().
    fs::remove(act.log);
    EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, files, test_settings()), std::nullopt);
    return act.requests();
  };
  auto with_checks = [](Strings head, const Strings& checks) {
    head.insert(head.end(), checks.begin(), checks.end());
    return head;
  };
  EXPECT_EQ(run({a}), with_checks({"open src/a.ts"}, a_checks));
  // An open file is re-read, never opened twice.
  EXPECT_EQ(run({a}), with_checks({"reload src/a.ts"}, a_checks));

  // An edit: the changed open file is re-read, then once more as requested; the project is the same.
  act.write("src/a.ts", "export const a = 2;\n");
  // Both writes can fall within one tick of the file system's clock. Moving the time a second
  // forward makes the edit visible to a comparison of write times.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(1));
  // The first reload comes from the look at changed open files, the second from a.ts being
  // requested. No reloadProjects appears, because the set of TypeScript files is still the same.
  EXPECT_EQ(run({a}), with_checks({"reload src/a.ts", "reload src/a.ts"}, a_checks));

  // A new TypeScript file anywhere outside the skipped folders: the project is reloaded first.
  const fs::path b = act.write("lib/b.ts", "export const b = 1;\n");
  act.write("node_modules/x/c.ts", "");
  // Only b.ts is requested, so a.ts, which is open and unchanged, gets neither a reload nor a
  // check.
  EXPECT_EQ(run({b}), Strings({"reloadProjects", "open lib/b.ts", "syntacticDiagnosticsSync lib/b.ts",
                               "semanticDiagnosticsSync lib/b.ts"}));

  // A deleted open file is closed before the requested files are examined.
  fs::remove(b);
  // The lost file changes the set of project files, hence reloadProjects. b.ts is still in the
  // request, but as it no longer exists it is neither opened nor checked.
  EXPECT_EQ(run({a, b}), with_checks({"reloadProjects", "close lib/b.ts", "reload src/a.ts"}, a_checks));

  // The numbers go on across runs (reload answers included, which the waits dropped).
  const auto seqs = act.seqs();
  // The four earlier runs sent 3 + 3 + 4 + 4 = 14 requests, so the last run's five carry 15 to 19,
  // and 15 + 5 - 1 = 19. The check itself asks that no number be skipped between the first and the
  // last of them.
  EXPECT_EQ(seqs.front() + seqs.size() - 1, seqs.back());
}

// Answers of many shapes go through the formatting here. A file with no errors gets no block at
// all, and the blocks follow the order in which the files were requested.
TEST(TsClient, ErrorsBecomeBlocks) {
  json many = json::array();
  // Twenty errors are the most a block lists in full, so c.ts must show all of them without a
  // closing "... and N more" line.
  for (int i = 1; i <= 20; ++i) many.push_back({{"start", {{"line", i}, {"offset", 1}}}, {"text", "e"}, {"code", i}});
  // In nlohmann's brace lists, a list made only of pairs that start with a string becomes an
  // object, and other lists become arrays, so one brace more or less changes a rule's shape. A
  // missing or non-text category (7) counts as an error, while "Error" with a capital does not.
  // Line -1 and offset 1.5 both print as 0, and a missing or negative code leaves out the
  // "(TS...)" part.
  const json rules = {
      {{"command", "semanticDiagnosticsSync"},
       {"file", "w.ts"},
       {"actions",
        {{{"body",
           {{{"category", "warning"}, {"text", "w"}},
            {{"category", "suggestion"}, {"text", "s"}},
            {{"category", "message"}, {"text", "m"}}}}}}}},
      {{"command", "syntacticDiagnosticsSync"},
       {"file", "sub/a.ts"},
       {"actions",
        {{{"body",
           {{{"category", "error"}, {"start", {{"line", 1}, {"offset", 2}}}, {"text", "syn"}, {"code", 1005}}}}}}}},
      {{"command", "semanticDiagnosticsSync"},
       {"file", "sub/a.ts"},
       {"actions",
        {{{"body",
           {{{"start", {{"line", 3}, {"offset", 4}}}, {"text", "two\nlines\r"}, {"code", 2322}},
            {{"category", "error"}, {"text", "no code"}, {"start", {{"line", -1}, {"offset", 1.5}}}},
            {{"category", 7}, {"code", -3}},
            {{"category", "Error"}, {"text", "not an error"}}}}}}}},
      {{"command", "semanticDiagnosticsSync"}, {"file", "c.ts"}, {"actions", {{{"body", many}}}}},
  };
  FakeTsActivity act(rules);
  const fs::path w = act.write("w.ts", "");
  const fs::path a = act.write("src/sub/a.ts", "");
  const fs::path c = act.write("c.ts", "");
  std::string c_block = "<diagnostics file=\"c.ts\">\n";
  for (int i = 1; i <= 20; ++i) c_block += "ERROR [" + std::to_string(i) + ":1] e (TS" + std::to_string(i) + ")\n";
  c_block += "</diagnostics>\n";
  // missing.ts and the folder src are passed over without ending the run, so c.ts after them is
  // still checked. In the block of src/sub/a.ts the syntax error precedes the type errors, and the
  // newline inside "two\nlines" becomes a blank while the carriage return stays.
  EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, {w, a, act.dir / "missing.ts", act.dir / "src", c},
                                   test_settings()),
            "<diagnostics file=\"src/sub/a.ts\">\n"
            "ERROR [1:2] syn (TS1005)\n"
            "ERROR [3:4] two lines\r (TS2322)\n"
            "ERROR [0:0] no code\n"
            "ERROR [0:0] \n"
            "</diagnostics>\n" +
                c_block);
  EXPECT_FALSE(contains(act.log_text(), "missing.ts"));
}

TEST(TsClient, StaleAndMalformedAnswersNeitherMatchNorExtendTheDeadline) {
  FakeTsActivity act;
  const fs::path go = act.tmp / "go";
  json junk = json::array({{{"waitFile", go.string()}}});
  // The request under test has number 1. None of these may pass for it, neither 1.5, which would
  // be 1 if cut to an integer, nor the text "1".
  for (json seq : {json(0), json(-1), json(1.5), json("1")})
    junk.push_back({{"send", {{"type", "response"}, {"request_seq", seq}}}});
  junk.push_back({{"mark", "sent"}});
  act.set_rules({{{"command", "syntacticDiagnosticsSync"}, {"actions", junk}}});

  FakeClock clock;
  TsServerTable table;
  // The table is local, so this server is not in the process-wide one. The wait below takes no
  // clock of its own and goes by the one given here.
  TsServer* server = start_tsserver(table, act.dir, act.dir, act.runtimes, test_settings(), clock);
  ASSERT_NE(server, nullptr);
  const auto start = clock.steady_now();
  auto [written, seq] = send_tsserver_request(*server, "syntacticDiagnosticsSync", json{{"file", "x.ts"}});
  ASSERT_TRUE(written);
  EXPECT_EQ(seq, 1u);
  std::atomic<bool> done{false};
  // The main thread is blocked in the wait, so time has to be moved from a second thread. The
  // order matters: the request is seen, 20 seconds pass, the junk is released and seen as sent,
  // and only then 11 more seconds pass.
  std::thread mover([&] {
    wait_until([&] { return contains(act.log_text(), "syntacticDiagnosticsSync"); });
    clock.advance(std::chrono::seconds(20));
    std::ofstream(go).close();
    wait_until([&] { return contains(read_file(act.marks), "sent"); });
    clock.advance(std::chrono::seconds(11));
    // A wait that the junk had extended would still be running: end it, and the check below fails.
    if (!wait_until([&] { return done.load(); })) clock.advance(std::chrono::hours(1));
  });
  auto response = await_tsserver_response(*server, seq);
  done = true;
  mover.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), AwaitError::timed_out);
  // The first wait on a server is 30 seconds, and 20 + 11 = 31 goes just beyond it. Had each junk
  // answer started the wait anew, it would have lasted until 50, and the extra hour would show up
  // in this difference.
  EXPECT_EQ(clock.steady_now() - start, std::chrono::seconds(31));
  // A server counts as warmed only after a matching answer, and junk is none.
  EXPECT_FALSE(server->warmed);
}

TEST(TsClient, FailedWritesUseUpNumbersAndAnExitedServerFailsTheWait) {
  FakeTsActivity act(json::array({{{"command", "semanticDiagnosticsSync"}, {"actions", {{{"exit", 0}}}}}}));
  TsServerTable table;
  TsServer* server = start_tsserver(table, act.dir, act.dir, act.runtimes, test_settings());
  ASSERT_NE(server, nullptr);
  auto [written, seq] = send_tsserver_request(*server, "semanticDiagnosticsSync", json{{"file", "x.ts"}});
  EXPECT_TRUE(written);
  auto response = await_tsserver_response(*server, seq);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), AwaitError::reader_gone);
  // Its output can end a moment before the process has let go of its input: writes fail once it is gone.
  ASSERT_TRUE(server->child.wait_for(test::kHangGuard).has_value());
  // A number is taken before the write is tried and is not given back when it fails, so the two
  // failed requests use up 2 and 3 after the first one's 1.
  EXPECT_EQ(send_tsserver_request(*server, "reloadProjects", json::object()), std::make_pair(false, std::uint64_t{2}));
  EXPECT_EQ(send_tsserver_request(*server, "reloadProjects", json::object()), std::make_pair(false, std::uint64_t{3}));
}

TEST(TsClient, AServerThatEndsOrAnnouncesAHugeFrameIsReplaced) {
  // The second action announces 67108865 bytes, one more than 64 MiB (64 * 1024 * 1024 =
  // 67108864). The reader gives up on it although the process itself has not exited.
  for (const json& action : {json{{"exit", 0}}, json{{"raw", "Content-Length: 67108865\r\n\r\n"}}}) {
    FakeTsActivity act(json::array({{{"command", "semanticDiagnosticsSync"}, {"actions", {action}}}}));
    const fs::path a = act.write("a.ts", "");
    EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, {a}, test_settings()), std::nullopt) << action;
    EXPECT_FALSE(test::ts_server_running(act.dir)) << action;
    fs::remove(act.log);
    // A server reads its rules only at its start, so these empty ones take effect because the next
    // run starts a new server. The numbers 1, 2, 3 below confirm that it is new.
    act.set_rules(json::array());
    EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, {a}, test_settings()), std::nullopt) << action;
    EXPECT_EQ(act.seqs(), (std::vector<std::uint64_t>{1, 2, 3})) << action;
    EXPECT_TRUE(test::ts_server_running(act.dir)) << action;
  }
}

TEST(TsClient, UnreadableFileIsOpenedWithoutATime) {
  FakeTsActivity act;
  TsServerTable table;
  TsServer* server = start_tsserver(table, act.dir, act.dir, act.runtimes, test_settings());
  ASSERT_NE(server, nullptr);
  const fs::path later = act.dir / "later.ts";
  // The file does not exist yet, but the open request is sent all the same and the file is
  // recorded with no write time.
  EXPECT_TRUE(open_or_reload_file(*server, act.dir, later));
  ASSERT_TRUE(server->open_files.contains(later));
  EXPECT_EQ(server->open_files[later], std::nullopt);
  // No time was recorded and none can be read now, so the two are equal and the file does not
  // count as changed. Once it exists, its time differs from "none" and it is reported.
  EXPECT_TRUE(changed_open_files(*server).empty());
  act.write("later.ts", "");
  EXPECT_EQ(changed_open_files(*server), std::vector<fs::path>{later});
  EXPECT_TRUE(wait_until([&] { return act.requests() == Strings{"open later.ts"}; }));
}

TEST(TsClient, ASilentServerStopsTheRunButKeepsFinishedFiles) {
  const json rules = {
      {{"command", "semanticDiagnosticsSync"},
       {"file", "a.ts"},
       {"actions", {{{"body", {{{"text", "bad"}, {"code", 1}}}}}}}},
      {{"command", "syntacticDiagnosticsSync"}, {"file", "b.ts"}, {"once", true}, {"actions", json::array()}},
  };
  FakeTsActivity act(rules);
  const fs::path a = act.write("a.ts", ""), b = act.write("b.ts", ""), c = act.write("c.ts", "");
  FakeClock clock;
  // Sorted keys put the file right before the command, so this text matches the syntax check of
  // b.ts and not that of a.ts. Time moves only after that request has been logged.
  std::thread mover([&] {
    wait_until([&] { return contains(act.log_text(), "b.ts\"},\"command\":\"syntacticDiagnosticsSync"); });
    // The server has answered before, so the wait is 10 seconds.
    clock.advance(std::chrono::seconds(11));
  });
  auto result = typescript_diagnostics(act.dir, act.runtimes, {a, b, c}, test_settings(), clock);
  mover.join();
  // The block of a.ts was complete before b.ts met silence, so it is returned. The run stops
  // there, and c.ts is never mentioned to the server.
  EXPECT_EQ(result, "<diagnostics file=\"a.ts\">\nERROR [0:0] bad (TS1)\n</diagnostics>\n");
  EXPECT_FALSE(test::ts_server_running(act.dir));
  EXPECT_FALSE(contains(act.log_text(), "c.ts"));

  // The next run starts a fresh server, numbering from 1.
  fs::remove(act.log);
  EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, {c}, test_settings()), std::nullopt);
  EXPECT_EQ(act.seqs(), (std::vector<std::uint64_t>{1, 2, 3}));
}

// Each of three conditions alone stops the run before a server starts: no files, no tsconfig.json,
// no tsserver.js. The config is written back before the script is removed, so the last run can
// fail only for the script.
TEST(TsClient, NothingToCheckStartsNoServer) {
  FakeTsActivity act;
  const fs::path a = act.write("a.ts", "");
  EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, {}, test_settings()), std::nullopt);
  fs::remove(act.dir / "tsconfig.json");
  EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, {a}, test_settings()), std::nullopt);
  act.write("tsconfig.json", "{}");
  fs::remove(act.dir / "node_modules/typescript/lib/tsserver.js");
  EXPECT_EQ(typescript_diagnostics(act.dir, act.runtimes, {a}, test_settings()), std::nullopt);
  EXPECT_FALSE(fs::exists(act.log));
  EXPECT_FALSE(test::ts_server_running(act.dir));
}

TEST(TsClient, ProjectScan) {
  test::TempDir tmp;
  const fs::path dir = tmp / "build";  // the scanned folder itself may have a skipped name
  for (const char* rel : {"a.ts", "b.tsx", "c.mts", "d.cts", "e.d.ts", "sub/f.ts", "x.TS", ".ts", "g.js", "h.tsx.bak",
                          "dist/i.ts", "build/j.ts", ".git/k.ts", ".vornix/l.ts", "node_modules/m.ts", "venv/n.ts",
                          ".venv/o.ts", ".data/p.ts", "Dist/q.ts"})
    tmp.write("build/" + std::string(rel), "");
  // Links are not followed, neither to a file nor to a folder. Otherwise a.ts and sub/f.ts would
  // each turn up a second time under another name.
  fs::create_symlink(dir / "a.ts", dir / "link.ts");
  fs::create_directory_symlink(dir / "sub", dir / "linked-sub");
  std::set<fs::path> expected;
  for (const char* rel : {"a.ts", "b.tsx", "c.mts", "d.cts", "e.d.ts", "sub/f.ts", "Dist/q.ts"})
    expected.insert(dir / rel);
  EXPECT_EQ(scan_typescript_files(dir), expected);
}

// The arguments are the file, the folder as given and the folder's real path. A file under either
// folder is shown relative to it.
TEST(TsClient, DisplayPaths) {
  EXPECT_EQ(diagnostics_display_path("/real/act/src/a.ts", "/link/act", "/real/act"), "src/a.ts");
  EXPECT_EQ(diagnostics_display_path("/link/act/src/a.ts", "/link/act", "/real/act"), "src/a.ts");
  // The prefix must end at a whole path component: "/link/actor" starts with the text "/link/act"
  // but is not inside it, so the path stays as it is.
  EXPECT_EQ(diagnostics_display_path("/link/actor/a.ts", "/link/act", "/real/act"), "/link/actor/a.ts");
  // Backslashes are shown as slashes, and a slash at the end of the folder does no harm.
  EXPECT_EQ(diagnostics_display_path("/real/act/a\\b.ts", "/x", "/real/act/"), "a/b.ts");
}

}  // namespace
}  // namespace vornix::dev
