// The chat card in the real program: the window driven through WebKitWebDriver, the platform
// stand-in with its scripted model and assignment on one origin, the runtime archive of
// scripts/make-runtimes. A message streams into the card, a held stream is stopped, a file the model
// writes is undone, a command runs through the chat, and a restart restores the conversation. A
// very fast stream leaves the page responsive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "agent/conversation/system_prompt.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "local-platform/platform_standin.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// The user and assistant bubbles of the log, as "role: text".
constexpr const char* kBubbles =
    "return [...document.querySelectorAll('#chat-log .chat-block > .user, #chat-log .chat-block > "
    ".assistant')].map((r) =>"
    " (r.classList.contains('user') ? 'user: ' : 'assistant: ') + r.querySelector('.bubble').textContent.trim());";

constexpr const char* kSendLabel = "return document.getElementById('chat-send').textContent";

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class ChatWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
    fresh_data_folder(data_);
    env_ = program_env(temp_.path(), standin_.origin());
    env_["VORNIX_DATA_DIR"] = data_.string();
    env_["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();
    ai_.set_models(200, R"({"data":[{"id":"standin-model"}]})");
    standin_.desktop().set_activity(respond(200, {{"Content-Type", "application/json"}},
                                            R"({"project":{"title":"꽃 탐구"},"activity":{"description":"꽃 이름 목록 앱"}})"));
  }

  // Starts the program on the activity's open link and waits for its workspace.
  std::unique_ptr<WebDriverWindow> open_window() {
    auto win = std::make_unique<WebDriverWindow>(program_binary(), std::vector<std::string>{link_}, env_);
    if (!win->ok()) {
      ADD_FAILURE() << win->error();
      return nullptr;
    }
    json title = win->wait_for(
        "return !document.getElementById('workspace-open').hidden && "
        "document.getElementById('workspace-title').textContent");
    if (title != "Stand-in › 첫 활동") {
      ADD_FAILURE() << title.dump() << "\n" << read_file(data_ / "deeplink.log");
      return nullptr;
    }
    return win;
  }

  bool send(WebDriverWindow& win, const std::string& text) { return win.send_keys("#chat-text", text + "\ue007"); }

  TempDir temp_;
  const fs::path data_ = window_data_folder("window-test-data");
  PlatformStandIn standin_;
  PlatformAiServer ai_{standin_.server()};
  std::map<std::string, std::string> env_;
  // "첫 활동" as the activity's name.
  const std::string link_ =
      standin_.open_link() + "&activity=a1&activityName=%EC%B2%AB%20%ED%99%9C%EB%8F%99&view=workspace";
  const fs::path activity_ = temp_.path() / "workspace" / "p1" / "a1";
};

TEST_F(ChatWindowTest, StreamsStopsUndoesRunsAndRestoresTheConversation) {
  // The first answer holds after its first piece until the test has seen it drawn (a pause of a
  // few seconds was over before a busy machine drew it); the second holds its stream until stopped.
  auto first_seen = std::make_shared<std::atomic<bool>>(false);
  ai_.queue_chat(AiReply::stream()
                     .send(sse_text("꽃 목록을 만들었어요. "))
                     .wait(first_seen)
                     .send(sse_text("예시:\n\n```ts\nconst flowers: string[] = [\"장미\"];\n```\n\n넓이는 $r^2$ 에 비례해요."))
                     .send(sse_finish("stop"))
                     .send(sse_done()));
  ai_.queue_chat(AiReply::stream().send(sse_text("지금 고치는 중")).hold());
  // Then a write_file call and its answer, and a run_command call and its answer.
  const std::string app_written = "export default function App() {\n  return <h1>꽃 목록</h1>;\n}\n";
  auto call = [](const char* id, const char* name, const json& args) {
    return AiReply::stream()
        .send(sse_tool_call(0, id, name, args.dump()))
        .send(sse_finish("tool_calls"))
        .send(sse_done());
  };
  auto answer = [](const char* text) {
    return AiReply::stream().send(sse_text(text)).send(sse_finish("stop")).send(sse_done());
  };
  ai_.queue_chat(call("w1", "write_file", {{"path", "src/App.tsx"}, {"content", app_written}}));
  ai_.queue_chat(answer("App.tsx 를 바꿨어요."));
  ai_.queue_chat(call("r1", "run_command", {{"command", "echo vornix-$((6*7))"}}));
  ai_.queue_chat(answer("vornix-42 가 나왔어요."));

  auto win = open_window();
  ASSERT_TRUE(win);

  // While the stand-in pauses, the pending bubble shows the first piece.
  ASSERT_TRUE(send(*win, "꽃 목록 앱 만들어 줘")) << win->output();
  json pending = win->wait_for(
      "const b = document.querySelector('#chat-log .chat-block > .assistant.pending .bubble');"
      "return b && b.textContent.includes('꽃 목록을 만들었어요.')");
  ASSERT_EQ(pending, true) << win->execute(kBubbles).dump() << win->output();
  EXPECT_EQ(win->execute(kSendLabel), "Stop");
  first_seen->store(true);

  // Then the whole answer, with its code highlighted and its math typeset.
  json whole = win->wait_for(
      "return !document.querySelector('#chat-log .chat-block > .assistant.pending') &&"
      " !!document.querySelector('#chat-log .chat-block > .assistant .hljs.language-typescript') &&"
      " !!document.querySelector('#chat-log .chat-block > .assistant .katex') && "
      "document.getElementById('chat-send').textContent === 'Send'");
  ASSERT_EQ(whole, true) << win->execute(kBubbles).dump();
  // Rows wrap and a code block scrolls on its own: the log never scrolls sideways.
  EXPECT_EQ(
      win->execute("const log = document.getElementById('chat-log'); return log.scrollWidth - log.clientWidth;"), 0);

  // The model got the base prompt first (the activity and project named) and the Build text last.
  auto requests = ai_.chat_requests();
  ASSERT_GE(requests.size(), 1u);
  json sent = json::parse(requests[0].body);
  const std::string system = sent["messages"][0]["content"];
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  EXPECT_EQ(first_line(system),
            "You are the coding agent inside Vornix desktop, building \"첫 활동\" (project \"Stand-in\") together with "
            "a student.");
  const std::string build = agent::mode_text(false);
  EXPECT_TRUE(system.ends_with(build)) << system.substr(system.size() > 600 ? system.size() - 600 : 0);

  // A second message while the model holds its stream: Stop ends the run (a Stop that is not
  // honoured would leave it running for ever: the script's guard catches that), and the partial
  // text stays. The time it took is printed.
  ASSERT_TRUE(send(*win, "색도 바꿔 줘"));
  json partial = win->wait_for(
      "const b = document.querySelector('#chat-log .chat-block > .assistant.pending .bubble');"
      "return b && b.textContent.includes('지금 고치는 중')");
  ASSERT_EQ(partial, true) << win->execute(kBubbles).dump();
  ASSERT_EQ(win->execute(kSendLabel), "Stop");
  json stop_ms = win->execute_async(
      "const done = arguments[arguments.length - 1]; const send = document.getElementById('chat-send');"
      "const t0 = performance.now(); send.click();"
      "const tick = () => (send.textContent === 'Send' ? done(performance.now() - t0) : setTimeout(tick, 10)); tick();");
  ASSERT_TRUE(stop_ms.is_number()) << "the run did not end: " << stop_ms.dump();
  RecordProperty("stop_ms", std::to_string(stop_ms.get<int>()));
  std::printf("Stop to run end: %.0f ms\n", stop_ms.get<double>());
  json bubbles = win->execute(kBubbles);
  ASSERT_EQ(bubbles.size(), 4u) << bubbles.dump();
  EXPECT_EQ(bubbles[3], "assistant: 지금 고치는 중");
  json stored;
  ASSERT_TRUE(wait_until([&] {
    try {
      stored = json::parse(read_file(activity_ / ".vornix" / "chat.json"));
      return stored["messages"].dump().find("지금 고치는 중") != std::string::npos;
    } catch (...) {
      return false;
    }
  })) << stored.dump();

  // A reply that writes src/App.tsx: the file changes on disk, Undo shows, and a click brings back
  // the file's bytes, with the notice in the card and the line in the event log.
  const fs::path app = activity_ / "src" / "App.tsx";
  const std::string app_before = read_file(app);
  ASSERT_FALSE(app_before.empty());
  ASSERT_TRUE(send(*win, "App.tsx 바꿔 줘"));
  json undo_shown = win->wait_for(
      "const u = document.querySelector('.chat-undo');"
      "return !u.hidden && !u.disabled && document.getElementById('chat-send').textContent === 'Send'");
  ASSERT_EQ(undo_shown, true) << win->execute(kBubbles).dump();
  EXPECT_EQ(read_file(app), app_written);
  win->execute("document.querySelector('.chat-undo').click(); return true;");
  const std::string notice = "AI의 마지막 변경을 되돌렸어요 (파일 1개). 다음 메시지에 그 사실을 알려 주면 AI도 알아요.";
  json undone = win->wait_for(
      "return [...document.querySelectorAll('#chat-log .chat-block > .notice .bubble')].some((b) => b.textContent "
      "=== " +
          json(notice).dump() + ") && document.querySelector('.chat-undo').hidden");
  EXPECT_EQ(undone, true) << win->execute(kBubbles).dump();
  EXPECT_EQ(read_file(app), app_before);
  EXPECT_TRUE(wait_until(
      [&] { return read_file(data_ / "deeplink.log").find(" ui undo a1 1 files\n") != std::string::npos; }))
      << read_file(data_ / "deeplink.log");

  // A reply that runs a command: the next model request carries its output and exit code, and the
  // card shows the command's row.
  ASSERT_TRUE(send(*win, "명령 실행해 줘"));
  json tool_row = win->wait_for(
      "const row = [...document.querySelectorAll('#chat-log .chat-block > details.tool')].find((r) =>"
      " r.querySelector('.tool-label').textContent === '$ echo vornix-$((6*7))');"
      "return !!row && row.classList.contains('ok') && "
      "row.querySelector('.tool-output').textContent.includes('vornix-42') &&"
      " document.getElementById('chat-send').textContent === 'Send'");
  EXPECT_EQ(tool_row, true) << win->execute(kBubbles).dump();
  json result;
  EXPECT_TRUE(wait_until([&] {
    for (const auto& r : ai_.chat_requests()) {
      const json sent = json::parse(r.body);
      for (const json& m : sent["messages"])
        if (m.value("role", "") == "tool" && m.value("tool_call_id", "") == "r1") result = m;
    }
    return result.contains("content");
  }));
  ASSERT_TRUE(result.contains("content")) << ai_.chat_requests().back().body;
  const std::string output = result.value("content", "");
  EXPECT_NE(output.find("vornix-42"), std::string::npos) << output;
  EXPECT_NE(output.find("[exit code 0]"), std::string::npos) << output;
  bubbles = win->execute(kBubbles);

  win->execute_async(
      "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(true)));");
  EXPECT_TRUE(win->screenshot(build_tree() / "artifacts" / "chat-window.png"));

  // After a restart the stored conversation shows the same bubbles.
  win.reset();
  auto again = open_window();
  ASSERT_TRUE(again);
  json restored = again->wait_for(
      "const rows = document.querySelectorAll('#chat-log .chat-block > .user, #chat-log .chat-block > .assistant');"
      "return rows.length >= " + std::to_string(bubbles.size()) + " && rows.length");
  EXPECT_EQ(again->execute(kBubbles), bubbles) << restored.dump();
}

// Emoji as the desktop's emoji chooser gives them (with U+FE0F after them) in the chat box, in
// the message sent and in the model's streamed answer are drawn in colour: the first such emoji a
// fresh page drew was an empty box, in the box and in the bubbles alike, and the system's sans-serif
// font drew the common faces in black and white.
TEST_F(ChatWindowTest, EmojiWithTheirSelectorAreDrawnInColour) {
  ai_.queue_chat(AiReply::stream()
                     .send(sse_text("좋아요 \u2705"))
                     .send(sse_text("\uFE0F 다 됐어요 \U0001F680\uFE0F"))
                     .send(sse_finish("stop"))
                     .send(sse_done()));
  auto win = open_window();
  ASSERT_TRUE(win);
  ASSERT_TRUE(win->click("#chat-text"));
  // The chooser puts its emoji in at the caret, as typed text.
  ASSERT_EQ(win->execute("return document.execCommand('insertText', false, '꽃 \U0001F601\uFE0F')"), true);
  EXPECT_GT(win->emoji_coloured_pixels("#chat-text"), 20) << win->last_failure();
  ASSERT_TRUE(send(*win, ""));
  ASSERT_EQ(win->wait_for("return !document.querySelector('#chat-log .chat-block > .assistant.pending') && "
                          "document.querySelector('#chat-log .chat-block > .assistant .bubble')?.textContent.trim()"),
            "좋아요 \u2705 다 됐어요 \U0001F680")
      << win->execute(kBubbles).dump();
  EXPECT_EQ(win->execute(kBubbles)[0], "user: 꽃 \U0001F601");
  EXPECT_GT(win->emoji_coloured_pixels("#chat-log .chat-block > .user .bubble"), 20) << win->last_failure();
  EXPECT_GT(win->emoji_coloured_pixels("#chat-log .chat-block > .assistant .bubble"), 40) << win->last_failure();
}

// A text piece every 5 ms: the page keeps answering its own commands while the pieces come, the
// bubble shows them in order, and Stop ends the run. Prints the figures (how fast is for
// the benchmarks).
TEST_F(ChatWindowTest, AFastStreamLeavesThePageResponsiveAndStopsAtOnce) {
  AiReply fast = AiReply::stream();
  std::string all;
  for (int i = 0; i < 6000; ++i) {
    std::string piece = "조각" + std::to_string(i) + " ";
    all += piece;
    fast.send(sse_text(piece)).pause(5ms);
  }
  ai_.queue_chat(std::move(fast.hold()));

  auto win = open_window();
  ASSERT_TRUE(win);
  ASSERT_EQ(win->execute("window.__texts = 0; __VORNIX__.listen('agent', (e) => { if (e.kind === 'text') __texts++; });"
                         "return true;"),
            true);
  ASSERT_TRUE(send(*win, "빨리 써 줘"));
  const std::string pending_text =
      "(document.querySelector('#chat-log .chat-block > .assistant.pending .bubble')?.textContent.trim() ?? '')";
  ASSERT_EQ(win->wait_for("return " + pending_text + ".length > 200"), true) << win->execute(kBubbles).dump();

  // One page command after the other until ten have been answered while ten text events came in
  // (a page the stream froze answers none: the script's guard ends the wait); and a trivial script
  // from outside.
  const json m = win->execute_async(R"JS(
const done = arguments[arguments.length - 1];
(async () => {
  const t0 = performance.now(), e0 = window.__texts;
  const trips = [];
  while (trips.length < 10 || window.__texts - e0 < 10) {
    const s = performance.now();
    await __VORNIX__.invoke('current_project');
    trips.push(performance.now() - s);
  }
  done({ trips, events: window.__texts - e0, seconds: (performance.now() - t0) / 1000 });
})().catch((e) => done({ error: String(e) }));
)JS");
  ASSERT_TRUE(m.contains("trips")) << m.dump();
  std::vector<double> trips = m["trips"].get<std::vector<double>>();
  ASSERT_FALSE(trips.empty());
  std::sort(trips.begin(), trips.end());
  double script_ms = 0;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(win->execute("return 1"), 1);
    script_ms =
        std::max(script_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const std::string shown = win->execute("return " + pending_text);
  const double text_events_per_second = m["events"].get<double>() / m["seconds"].get<double>();
  std::printf(
      "5 ms pieces: %.0f text events/s at the page; current_project round trip median %.1f ms, max %.1f ms over "
      "%zu calls; trivial script from outside max %.0f ms; %zu bytes shown\n",
      text_events_per_second, trips[trips.size() / 2], trips.back(), trips.size(), script_ms, shown.size());
  // The figures are printed above: how fast is for the benchmarks; that the page answered while
  // the stream poured in is what the loop above waited for.
  // What arrived meanwhile comes in order, nothing lost between events.
  EXPECT_TRUE(all.starts_with(shown)) << shown.substr(0, 300);

  json stop_ms = win->execute_async(
      "const done = arguments[arguments.length - 1]; const send = document.getElementById('chat-send');"
      "const t0 = performance.now(); send.click();"
      "const tick = () => (send.textContent === 'Send' ? done(performance.now() - t0) : setTimeout(tick, 5)); tick();");
  ASSERT_TRUE(stop_ms.is_number()) << "the run did not end: " << stop_ms.dump();
  std::printf("Stop to run end during the 5 ms stream: %.0f ms\n", stop_ms.get<double>());
  RecordProperty("fast_stream_stop_ms", std::to_string(stop_ms.get<int>()));
  // The stored reply is the text shown, in order.
  json bubbles = win->execute(kBubbles);
  ASSERT_EQ(bubbles.size(), 2u) << bubbles.dump();
  const std::string final_text = bubbles[1].get<std::string>().substr(std::string("assistant: ").size());
  EXPECT_TRUE(all.starts_with(final_text)) << final_text.substr(0, 300);
  EXPECT_GE(final_text.size(), shown.size());
}

// A long reply (256 KiB of prose in 4 KiB pieces) streams into one bubble: its end is shown (the
// part past the markdown as plain text), Stop while the model holds the stream ends the run, and
// the restored conversation shows the reply again. Prints how long the page took.
TEST_F(ChatWindowTest, ALongReplyIsShownWholeAndStopEndsItsRun) {
  AiReply reply = AiReply::stream();
  std::string all;
  for (int i = 0; all.size() < 256 * 1024; ++i) {
    std::string piece;
    while (piece.size() < 4096)
      piece += std::to_string(i) + "번째 문단이에요. **물 주기** 날짜를 `list`에 넣어요; see [the page](https://example.com/" +
               std::to_string(i) + ").\n\n";
    all += piece;
    reply.send(sse_text(piece));
  }
  all += "마지막 문단이에요.";
  reply.send(sse_text("마지막 문단이에요."));
  ai_.queue_chat(std::move(reply.hold()));

  auto win = open_window();
  ASSERT_TRUE(win);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(send(*win, "길게 설명해 줘"));
  json whole = win->wait_for(
      "const b = document.querySelector('#chat-log .chat-block > .assistant.pending .bubble');"
      "return !!b && !!b.querySelector('.markdown-rest') && b.textContent.endsWith('마지막 문단이에요.') &&"
      " !!b.querySelector('strong')");
  ASSERT_EQ(whole, true)
      << win->execute(
                "return document.querySelector('#chat-log .chat-block > .assistant .bubble')?.textContent.length ?? -1")
             .dump();
  const double shown_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(win->execute(kSendLabel), "Stop");
  win->execute("document.getElementById('chat-send').click(); return true;");
  json stopped = win->wait_for("return document.getElementById('chat-send').textContent === 'Send'");
  ASSERT_EQ(stopped, true);
  std::printf("256 KiB reply in 4 KiB pieces: shown whole %.1f s after sending\n", shown_s);

  win.reset();
  const auto t1 = std::chrono::steady_clock::now();
  auto again = open_window();
  ASSERT_TRUE(again);
  json restored = again->wait_for(
      "const b = document.querySelector('#chat-log .chat-block > .assistant .bubble');"
      "return !!b && b.textContent.endsWith('마지막 문단이에요.')");
  EXPECT_EQ(restored, true);
  std::printf("restored with the 256 KiB reply: shown %.1f s after the start\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count());
}

// A stored conversation at the kept length (400 messages, four rows a turn) restored in the real
// engine: every row is there in order with the log at its end, the blocks of older rows are skipped
// while far from the view, and scrolling up through them as a wheel does moves a row by each step
// only, as blocks take their real height above the view; find and a selection reach every row.
// Prints how long all rows took.
TEST_F(ChatWindowTest, ALongRestoredChatKeepsItsPlaceWhileScrolledUp) {
  ASSERT_TRUE(open_window());
  json messages = json::array();
  for (int i = 0; i < 100; ++i) {
    const std::string n = std::to_string(i);
    const json args = {{"path", "src/part" + n + ".tsx"}, {"content", "export const a = " + n + ";\n"}};
    messages.push_back({{"role", "user"}, {"content", n + "번째 요청: 꽃 목록에 물주기 날짜를 넣어 줘"}});
    messages.push_back({{"role", "assistant"},
                        {"content", "파일을 쓸게요."},
                        {"tool_calls",
                         {{{"id", "c" + n},
                           {"type", "function"},
                           {"function", {{"name", "write_file"}, {"arguments", args.dump()}}}}}}});
    messages.push_back(
        {{"role", "tool"}, {"tool_call_id", "c" + n}, {"content", "Wrote src/part" + n + ".tsx (1 lines)"}});
    messages.push_back(
        {{"role", "assistant"},
         {"content", "**" + n +
                         "번째** 변경을 했어요.\n\n- 목록에 날짜 칸\n- 정렬 버튼\n\n```ts\nconst day: number = " + n +
                         ";\n```\n\n다음에는 $x^2$ 그래프를 넣어 볼까요?"}});
  }
  temp_.write("workspace/p1/a1/.vornix/chat.json", json({{"messages", messages}, {"version", 1}}).dump());

  const auto t0 = std::chrono::steady_clock::now();
  auto win = open_window();
  ASSERT_TRUE(win);
  json drawn = win->wait_for(
      "return document.querySelector('#chat-log .chat-row')?.textContent === '0번째 요청: 꽃 목록에 물주기 날짜를 넣어 줘' &&"
      " document.querySelectorAll('#chat-log .chat-block > .chat-row').length");
  ASSERT_EQ(drawn, 400);
  std::printf("400 restored messages: all rows %.1f s after the start\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  json last = win->execute(
      "const rows = document.querySelectorAll('#chat-log .chat-block > .chat-row');"
      "return rows[rows.length - 1].textContent.includes('99번째 변경을 했어요')");
  EXPECT_EQ(last, true);
  json skipped = win->execute(
      "const b = document.querySelector('#chat-log .chat-block.sealed'); return b && "
      "getComputedStyle(b).contentVisibility");
  EXPECT_EQ(skipped, "auto");

  json moved = win->execute_async(
      "const done = arguments[arguments.length - 1];"
      "const log = document.getElementById('chat-log');"
      "const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => "
      "requestAnimationFrame(r))));"
      "(async () => {"
      "  log.scrollTop = log.scrollHeight; await frames();"
      "  const ended = log.scrollHeight - log.scrollTop - log.clientHeight <= 1;"
      "  const top = () => log.getBoundingClientRect().top;"
      "  const row = [...log.querySelectorAll('.chat-block > .chat-row')].findLast((r) => "
      "r.getBoundingClientRect().top <= log.getBoundingClientRect().bottom - 40);"
      "  let y = row.getBoundingClientRect().top - top(); const off = []; let late = 0;"
      "  for (let step = 0; step < 60 && log.scrollTop > 200; step++) {"
      "    log.scrollTop -= 150; await frames();"
      "    let now = row.getBoundingClientRect().top - top();"
      "    for (let more = 0, was = NaN; more < 10 && now !== was; more++) {"
      "      if (Math.abs(now - y - 150) > 1) late++;"
      "      was = now; await frames(); now = row.getBoundingClientRect().top - top();"
      "    }"
      "    if (Math.abs(now - y - 150) > 1) off.push([step, Math.round(now - y)]);"
      "    y = now;"
      "  }"
      "  done({ ended, off, late });"
      "})();");
  // The engine may lay a block out a frame after the step that brought it near: the place is kept
  // once it did.
  std::printf("scrolled up through the blocks: %d readings before the place was kept again\n", moved.value("late", 0));
  EXPECT_EQ(moved["ended"], true) << moved.dump();
  EXPECT_EQ(moved["off"], json::array()) << "steps where a row moved by other than 150 px: " << moved.dump();

  // From the end, the engine's find reaches the first request and a selection of the whole log
  // holds every turn's text.
  json reached = win->execute(
      "const log = document.getElementById('chat-log'); log.scrollTop = log.scrollHeight; "
      "getSelection().removeAllRanges();"
      "const found = window.find('0번째 요청', false, true);"
      "const range = document.createRange(); range.selectNodeContents(log);"
      "getSelection().removeAllRanges(); getSelection().addRange(range);"
      "const copied = getSelection().toString();"
      "return { found, copied: [0, 57, 99].every((i) => copied.includes(i + '번째 요청') && copied.includes(i + '번째 "
      "변경을 했어요')) };");
  EXPECT_EQ(reached, json({{"found", true}, {"copied", true}})) << reached.dump();

  // Another activity, opened by its link in the running window, and then this one again: the long
  // log is hidden meanwhile, where find does not reach it, and comes back with the same rows, at
  // its end.
  const auto open_by_link = [&](const std::string& activity, const std::string& title) {
    auto second = start({program_binary(), standin_.open_link() + activity + "&view=workspace"}, env_);
    std::string said;
    if (!wait_exit(second, kHangGuard, &said)) kill_and_reap(second);
    return win->wait_for("return document.getElementById('workspace-title').textContent === '" + title + "'") ==
           true;
  };
  win->execute("window.__first = document.querySelector('#chat-log .chat-block > .chat-row'); return true;");
  ASSERT_TRUE(open_by_link("&activity=a2&activityName=%EB%91%98%EC%A7%B8%20%ED%99%9C%EB%8F%99", "Stand-in › 둘째 활동"));
  json away = win->wait_for(
      "if (!document.querySelector('#chat-log .chat-empty')) return false;"
      "getSelection().removeAllRanges();"
      "const logs = [...document.querySelectorAll('.chat-log')];"
      "return { logs: logs.length, shown: logs.filter((l) => getComputedStyle(l).display !== 'none').length,"
      " rows: document.querySelectorAll('#chat-log .chat-row').length, found: window.find('0번째 요청', false, false, "
      "true) };");
  EXPECT_EQ(away, json({{"logs", 2}, {"shown", 1}, {"rows", 0}, {"found", false}})) << away.dump();
  ASSERT_TRUE(open_by_link("&activity=a1&activityName=%EC%B2%AB%20%ED%99%9C%EB%8F%99", "Stand-in › 첫 활동"));
  json back = win->wait_for(
      "const log = document.getElementById('chat-log');"
      "if (!log.contains(window.__first)) return false;"
      "getSelection().removeAllRanges();"
      "return { rows: log.querySelectorAll('.chat-block > .chat-row').length,"
      " ended: log.scrollHeight - log.scrollTop - log.clientHeight <= 1, found: window.find('0번째 요청', false, true, "
      "true) };");
  EXPECT_EQ(back, json({{"rows", 400}, {"ended", true}, {"found", true}})) << back.dump();
}

}  // namespace
}  // namespace vornix::test
