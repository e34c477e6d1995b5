// The chat card's controls in chromium against the fake bridge: restoring the stored
// conversation, clear, undo, modes and attachments.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";
import { SOLO_VIEW, agent, chatPage as openChat, rows, send, startRun, teamView } from "./harness/chat-page.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const chatPage = (opts) => openChat(s, opts);
const sendLabel = (p) => p.text("#chat-send");

test("the same team state again, or a redraw of the same chat, leaves the page as it is", async () => {
  for (const view of [SOLO_VIEW, teamView()]) {
    const p = await chatPage({ replies: { team_state: { value: view } } });
    await p.emit("team-state", view);
    const changed = await p.mutationsDuring(async () => {
      await p.emit("team-state", view);
      await p.page.evaluate(() => __page.chat.renderChrome());
    });
    assert.deepEqual(changed, [], view.mode);
    await p.close();
  }
});

describe("restore, clear, undo, modes", () => {
  test("the stored conversation is restored once into an empty chat; a failure is logged", async () => {
    const history = [
      { role: "user", content: "<conversation-checkpoint>요약</conversation-checkpoint>" },
      { role: "user", content: "버튼 만들어 줘" },
      { role: "user", content: [{ type: "image_url", image_url: { url: "data:," } }] },
      { role: "assistant", content: "실행할게요", tool_calls: [{ id: "c1", type: "function", function: { name: "run_command", arguments: '{"command":"npm test"}' } }] },
      { role: "tool", tool_call_id: "c1", content: "[exit code 2]\nfailed" },
      { role: "user", content: "[Vornix] note" },
      { role: "user", content: "[Vornix type check]\nTS2304" },
    ];
    const p = await chatPage({ replies: { agent_history: { value: history } } });
    await p.page.waitForFunction(() => document.querySelectorAll("#chat-log .chat-block > .chat-row").length === 5);
    assert.deepEqual(await rows(p), [
      "notice: 대화가 길어져 앞부분은 요약해 두었어요.",
      "user: 버튼 만들어 줘",
      "assistant: AI실행할게요",
      "tool: $ npm test[exit code 2]\nfailed",
      "tool: Type check · tsc --noEmitTS2304",
    ]);
    assert.equal(await p.page.locator("details.tool.failed").count(), 2);
    await p.close();

    const failed = await chatPage({ replies: { agent_history: { error: "bad json" } } });
    await failed.page.waitForFunction(() => __fakeBridge.calls().some((c) => c.args.message?.startsWith("chat-restore")));
    assert.ok((await failed.logged()).includes("chat-restore a1 failed: bad json"));
    await failed.close();
  });

  test("clear and undo", async () => {
    const p = await chatPage({ replies: { agent_undo: { value: 2 } } });
    assert.equal(await p.page.locator(".chat-clear").isDisabled(), true);
    const id = await startRun(p);
    assert.equal(await p.page.locator(".chat-clear").isDisabled(), true);
    await agent(p, id, "changes", { files: 2 });
    await agent(p, id, "done");
    await p.page.click(".chat-undo");
    await p.page.waitForFunction(() => document.querySelector(".chat-undo").hidden);
    assert.equal((await rows(p)).at(-1), "notice: AI의 마지막 변경을 되돌렸어요 (파일 2개). 다음 메시지에 그 사실을 알려 주면 AI도 알아요.");
    assert.deepEqual(await p.callsTo("agent_undo"), [{ conversation: "a1", dir: "/w/p1/a1" }]);
    assert.ok((await p.logged()).includes("undo a1 2 files"));
    assert.equal((await p.callsTo("dev_deps")).length, 2);

    // A later run without changes hides Undo even though nothing was undone; a failed undo is shown.
    const id2 = await startRun(p, "again");
    await agent(p, id2, "changes", { files: 1 });
    await agent(p, id2, "done");
    await p.script("agent_undo", { error: "manifest missing" });
    await p.page.click(".chat-undo");
    await p.page.waitForFunction(() => !document.querySelector(".chat-undo").disabled);
    assert.equal((await rows(p)).at(-1), "error: 되돌리지 못했어요: manifest missing");
    const id3 = await startRun(p, "third");
    await agent(p, id3, "changes", { files: 0 });
    await agent(p, id3, "done");
    assert.equal(await p.visible(".chat-undo"), false);

    await p.page.click(".chat-clear");
    assert.deepEqual(await p.callsTo("agent_reset"), [{ conversation: "a1" }]);
    assert.deepEqual((await rows(p)).map((r) => r.split(":")[0]), ["chat-empty"]);
    assert.equal(await p.page.evaluate(() => document.activeElement.id), "chat-text");
    await p.close();
  });

  test("modes: remembered per workspace, Off sends nothing, locked during a run", async () => {
    const p = await chatPage({ storage: { "vornix.chatMode.a1": "plan" } });
    assert.equal(await p.attr("[data-mode=plan]", "aria-checked"), "true");
    assert.equal(await p.text(".chat-hint"), "읽고 계획만 세워요");
    assert.equal(await p.attr("#chat-text", "placeholder"), "무엇을 계획할까요? · 파일은 바꾸지 않아요");
    assert.match((await rows(p))[0], /^chat-empty: Plan 모드예요\. AI가 "꽃 지도"의/);
    await p.page.click("[data-mode=off]");
    assert.equal(await p.page.evaluate(() => localStorage.getItem("vornix.chatMode.a1")), "off");
    assert.match((await rows(p))[0], /^chat-empty: Off 모드예요/);
    await send(p, "메모");
    assert.deepEqual(await rows(p), ["user: 대화메모"]);
    assert.equal((await p.callsTo("agent_send")).length, 0);

    await p.page.click("[data-mode=plan]");
    const id = await startRun(p, "계획");
    assert.equal((await p.callsTo("agent_send"))[0].mode, "plan");
    assert.equal((await rows(p)).at(-1), "user: Plan계획");
    await p.page.click("[data-mode=off]");
    assert.equal(await sendLabel(p), "Send");
    for (const m of ["plan", "build"]) {
      assert.equal(await p.page.locator(`[data-mode=${m}]`).isDisabled(), true);
      assert.equal(await p.attr(`[data-mode=${m}]`, "title"), "AI가 작업하는 동안에는 바꿀 수 없어요");
    }
    await agent(p, id, "done");
    assert.equal(await p.page.locator("[data-mode=build]").isDisabled(), false);
    assert.equal(await p.attr("[data-mode=build]", "title"), "Build: AI가 파일을 고치고 명령을 실행해요");
    await p.close();

    const other = await chatPage({ storage: { "vornix.chatMode.a1": "BUILD!" } });
    assert.equal(await other.attr("[data-mode=build]", "aria-checked"), "true");
    await other.close();
  });

  test("the composer's foot shows the mode buttons and its own buttons whole, whatever the hint", async () => {
    const p = await chatPage();
    for (const mode of ["off", "plan", "build"]) {
      await p.page.click(`[data-mode=${mode}]`);
      const foot = await p.page.evaluate(() => {
        const box = document.querySelector(".chat-foot").getBoundingClientRect();
        const group = document.querySelector(".chat-modes");
        const inside = (e) => {
          const r = e.getBoundingClientRect();
          return r.left >= box.left - 0.5 && r.right <= box.right + 0.5;
        };
        return {
          groupClipped: group.scrollWidth - group.clientWidth,
          outside: [...document.querySelectorAll(".chat-foot > button, .chat-mode")].filter((b) => !inside(b)).map((b) => b.textContent),
        };
      });
      assert.equal(foot.groupClipped, 0, mode);
      assert.deepEqual(foot.outside, [], mode);
    }
    await p.close();
  });

  test("the import panel stays inside the card when the terminal leaves little room above the input", async () => {
    const outputs = Array.from({ length: 12 }, (_, i) => ({
      activityId: `b${i}`,
      activityTitle: `아이디어 ${i}`,
      activityType: "brainstorm",
      sessionTitle: "1차",
      updatedAt: "2025-03-02T10:00:00Z",
      chars: 100,
      preview: "첫 줄",
    }));
    const p = await chatPage({ replies: { links_list: { value: { files: [] } }, project_outputs: { value: { outputs } } } });
    // Opens the panel and answers its place in the card after the frame that drew it, and its list.
    const openPanel = async () => {
      await p.page.click(".chat-import");
      await p.page.waitForFunction(() => document.querySelectorAll("#import-panel .import-item").length === 12);
      return p.page.evaluate(
        () =>
          new Promise((resolve) =>
            requestAnimationFrame(() =>
              setTimeout(() => {
                const card = document.getElementById("chat-card").getBoundingClientRect();
                const panel = document.getElementById("import-panel").getBoundingClientRect();
                const list = document.querySelector("#import-panel .import-scroll");
                resolve({ top: panel.top - card.top, height: Math.round(panel.height), list: list.clientHeight, scrolls: list.scrollHeight > list.clientHeight });
              }),
            ),
          ),
      );
    };
    const roomy = await openPanel();
    assert.equal(roomy.height, 460);
    assert.ok(roomy.top >= 8, JSON.stringify(roomy));
    await p.page.keyboard.press("Escape");

    await p.page.click("#toggle-terminal");
    await p.page.waitForSelector("#terminal-drawer:not([hidden])");
    const short = await openPanel();
    assert.ok(short.top >= 8 && short.height < 460, JSON.stringify(short));
    assert.ok(short.list > 0 && short.scrolls, JSON.stringify(short));
    await p.close();
  });

  test("attachments compose the message and are cleared", async () => {
    const p = await chatPage();
    await p.page.evaluate(() => {
      const r = __page.workspace.current_workspace();
      r.attachments = [{ from: "file", name: "명단.xlsx" }];
      __page.chat.renderCard(r);
    });
    assert.equal(await p.text(".chat-chip"), "명단.xlsx");
    await p.page.click("#chat-send");
    await p.waitForCall("agent_send");
    assert.equal((await p.callsTo("agent_send"))[0].text, "연결한 파일을 읽고 지금 앱에 반영해 줘.\n\n📎 연결한 파일: 「명단.xlsx」 — linked_files로 읽고, 앱에 파일이 필요하면 copy_linked_file로 복사해 줘");
    assert.equal(await p.page.locator(".chat-chip").count(), 0);
    await p.close();
  });
});

