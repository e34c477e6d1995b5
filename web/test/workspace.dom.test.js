// Opening a workspace and its terminal drawer, in chromium against the fake bridge.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";
import { PROJECT } from "./harness/fixtures.js";

const RUNTIME = { manifest: { id: "r", target: "x", python: "3.11.2", uv: "0.4.0", node: "24.1.0" }, unpack_seconds: 0 };
const info = (key, more = {}) => ({
  key,
  projectId: "p1",
  dir: "/home/s/Vornix/workspace/p1/" + key,
  projectName: "우리 반 정원",
  activityName: "꽃 지도",
  runtime: RUNTIME,
  ...more,
});

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

// The current record's terminal text, line by line, trailing blanks cut.
function terminalText(p) {
  return p.page.evaluate(() => {
    const buffer = __page.workspace.current_workspace().term.buffer.active;
    const lines = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i).translateToString(true));
    return lines.join("\n").trimEnd();
  });
}

function waitForTerminalText(p, needle) {
  return p.page.waitForFunction((n) => {
    const buffer = __page.workspace.current_workspace().term.buffer.active;
    let all = "";
    for (let i = 0; i < buffer.length; i++) all += buffer.getLine(i).translateToString(true) + "\n";
    return all.includes(n);
  }, needle);
}

const ptyId = (p) => p.page.evaluate(() => __page.workspace.current_workspace().ptyId);

// A page with its workspace opened on a1 (the drawer closed).
async function openedPage(replies = {}) {
  const p = await s.open({
    replies: { runtime_prepare: { value: RUNTIME }, workspace_open: { value: info("a1") }, ...replies },
  });
  await p.emit("project-opened", PROJECT);
  await p.page.waitForFunction(() => !document.getElementById("workspace-open").hidden);
  return p;
}

describe("workspace opening", () => {
  test("opens the activity: header, path line, chip, log, dev server", async () => {
    const p = await openedPage({ dev_ensure: { error: "no npm" } });
    assert.equal(await p.text("#workspace-title"), "우리 반 정원 › 꽃 지도");
    assert.equal(await p.attr("#workspace-title", "title"), "/home/s/Vornix/workspace/p1/a1");
    assert.equal(await p.text("#terminal-path"), "/home/s/Vornix/workspace/p1/a1 · Python 3.11.2 · Node 24.1.0");
    assert.equal(await p.text("#project-chip"), "우리 반 정원 › 꽃 지도");
    assert.equal(await p.visible("#workspace-empty"), false);
    assert.equal(await p.visible("#terminal-drawer"), false);
    await p.page.waitForFunction(() => __fakeBridge.calls().some((c) => c.args.message?.startsWith("dev-ensure")));
    assert.deepEqual(await p.callsTo("dev_ensure"), [{ dir: "/home/s/Vornix/workspace/p1/a1" }]);
    const logged = await p.logged();
    assert.ok(logged.includes("workspace-open a1 /home/s/Vornix/workspace/p1/a1"));
    assert.ok(logged.includes("dev-ensure a1 failed: no npm"));
    // Nothing starts a shell while the drawer is closed.
    assert.equal((await p.callsTo("pty_spawn")).length, 0);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("opens run one after another; the last one is current; empty names stand in", async () => {
    const p = await s.open({ replies: { runtime_prepare: { value: RUNTIME }, workspace_open: { hold: true } } });
    await p.emit("project-opened", PROJECT);
    await p.emit("project-opened", { ...PROJECT, activity: { id: "a2", name: "" } });
    await p.waitForCall("workspace_open");
    await p.settle();
    assert.equal(await p.page.evaluate(() => __fakeBridge.heldCount("workspace_open")), 1);
    assert.equal(await p.text("#workspace-empty-title"), "작업 공간 준비 중…");
    assert.equal(await p.text("#workspace-empty-body"), "활동의 작업 폴더와 실행 환경을 준비하고 있어요.");
    assert.equal(await p.visible("#go-home"), false);
    await p.resolveHeld("workspace_open", info("a1"));
    await p.resolveHeld("workspace_open", info("a2", { projectName: "", activityName: "" }));
    await p.page.waitForFunction(() => __page.workspace.current_workspace()?.info.key === "a2");
    await p.page.waitForFunction(() => !document.getElementById("workspace-open").hidden);
    assert.equal(await p.text("#workspace-title"), "프로젝트 › 활동");
    const opened = (await p.logged()).filter((m) => m.startsWith("workspace-open"));
    assert.deepEqual(opened, ["workspace-open a1 " + info("a1").dir, "workspace-open a2 " + info("a2").dir]);
    await p.close();
  });

  test("failed runtime preparation or workspace_open shows the panel with 홈으로", async () => {
    const noRuntime = await s.open({ replies: { runtime_prepare: { error: "disk full" } } });
    await noRuntime.emit("project-opened", PROJECT);
    await noRuntime.page.waitForFunction(
      () => document.getElementById("workspace-empty-title").textContent === "작업 공간을 열 수 없어요",
    );
    assert.equal(await noRuntime.text("#workspace-empty-body"), "실행 환경 준비에 실패했어요. 앱을 다시 실행해 주세요.");
    assert.equal(await noRuntime.visible("#go-home"), true);
    assert.equal((await noRuntime.callsTo("workspace_open")).length, 0);
    assert.ok((await noRuntime.logged()).includes("workspace-open failed: no runtime"));
    await noRuntime.close();

    const p = await openedPage();
    await p.script("workspace_open", { error: "<i>열린 활동이 없어요</i>" });
    await p.emit("project-opened", PROJECT);
    await p.page.waitForFunction(() => document.getElementById("workspace-empty-title").textContent === "작업 공간을 열 수 없어요");
    assert.equal(await p.text("#workspace-empty-body"), "<i>열린 활동이 없어요</i>");
    assert.equal(await p.visible("#go-home"), true);
    assert.equal(await p.visible("#project-chip"), false);
    assert.equal(await p.visible("#workspace-open"), false);
    assert.equal(await p.page.evaluate(() => __page.workspace.current_workspace()), null);
    assert.ok((await p.logged()).includes("workspace-open failed: <i>열린 활동이 없어요</i>"));
    await p.close();
  });

  test("a fault of a page part while opening is logged, and the next open still runs", async () => {
    const p = await s.open({ replies: { runtime_prepare: { value: RUNTIME }, workspace_open: { value: info("a1") } } });
    await p.page.evaluate(() => {
      let faults = 1;
      __page.workspace.useWorkspaceParts({
        focusChatInput: () => {
          if (faults-- > 0) throw new Error("focus broke");
        },
      });
    });
    await p.emit("project-opened", PROJECT);
    await p.page.waitForFunction(() =>
      __fakeBridge.calls().some((c) => c.args.message?.startsWith("workspace-open failed: Error: focus broke")),
    );
    await p.emit("project-opened", PROJECT);
    await p.page.waitForFunction(() => __fakeBridge.calls().some((c) => c.args.message?.startsWith("workspace-open a1 ")));
    await p.close();
  });
});

describe("terminal drawer", () => {
  test("output before the id is known is replayed once, in order; other ids wait", async () => {
    const p = await openedPage({ pty_spawn: { hold: true } });
    await p.page.click("#toggle-terminal");
    await p.waitForCall("pty_spawn");
    const [spawn] = await p.callsTo("pty_spawn");
    assert.equal(spawn.workspace, info("a1").dir);
    assert.ok(spawn.cols > 10 && spawn.rows > 3, JSON.stringify(spawn));
    assert.equal(await p.visible("#terminal-drawer"), true);
    assert.equal(await p.page.locator("#toggle-terminal.active").count(), 1);

    await p.emit("pty-output", { id: 3, data: "first " });
    await p.emit("pty-output", { id: 9, data: "someone else" });
    await p.emit("pty-output", { id: 3, data: "second\r\n" });
    await p.resolveHeld("pty_spawn", 3);
    await waitForTerminalText(p, "first second");
    await p.emit("pty-output", { id: 3, data: "third\r\n" });
    await waitForTerminalText(p, "third");
    assert.equal(await terminalText(p), "first second\nthird");
    assert.deepEqual(await p.page.evaluate(() => __page.terminal.early_terminal_output), [{ id: 9, data: "someone else" }]);
    assert.equal(await ptyId(p), 3);

    // Re-opening the activity keeps its shell.
    await p.emit("project-opened", PROJECT);
    await p.waitForCall("workspace_open", 2);
    await p.settle();
    assert.equal(await ptyId(p), 3);
    assert.equal((await p.callsTo("pty_spawn")).length, 1);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("600 waiting payloads: the first 500 are shown when their id comes", async () => {
    const p = await openedPage({ pty_spawn: { hold: true } });
    await p.page.evaluate(() => {
      for (let i = 0; i < 600; i++) __fakeBridge.emit("pty-output", { id: 4, data: `${i} ` });
    });
    await p.page.click("#toggle-terminal");
    await p.resolveHeld("pty_spawn", 4);
    await waitForTerminalText(p, "499 ");
    const text = (await terminalText(p)).replace(/\n/g, "");
    assert.ok(text.startsWith("0 1 2 "));
    assert.ok(!text.includes("500 "));
    await p.close();
  });

  test("tells the program what the widget wrote: the first write at once, then in steps", async () => {
    const p = await openedPage({ pty_spawn: { value: 6 } });
    await p.page.click("#toggle-terminal");
    await p.page.waitForFunction(() => __page.workspace.current_workspace().ptyId === 6);
    await p.emit("pty-output", { id: 6, data: "$ " });
    await p.waitForCall("pty_ack");
    await p.page.evaluate(() => {
      for (let i = 0; i < 10; i++) __fakeBridge.emit("pty-output", { id: 6, data: "x".repeat(4096) });
    });
    await p.waitForCall("pty_ack", 3);
    await p.settle();
    assert.deepEqual(await p.callsTo("pty_ack"), [
      { id: 6, chars: 2 },
      { id: 6, chars: 16384 },
      { id: 6, chars: 16384 },
    ]);
    await p.close();
  });

  test("npm run build with the drawer closed starts exactly one shell and sends the command", async () => {
    const p = await openedPage({ pty_spawn: { hold: true } });
    await p.page.evaluate(() => document.querySelector('button[data-cmd="npm run build"]').click());
    await p.waitForCall("pty_spawn");
    await p.settle();
    assert.equal(await p.visible("#terminal-drawer"), true);
    await p.resolveHeld("pty_spawn", 7);
    await p.waitForCall("pty_write");
    await p.settle();
    assert.equal((await p.callsTo("pty_spawn")).length, 1);
    assert.deepEqual(await p.callsTo("pty_write"), [{ id: 7, data: "npm run build\r" }]);
    await p.close();
  });

  test("typing goes to the shell; after pty-exit the end line shows and a new shell starts", async () => {
    const p = await openedPage({ pty_spawn: { value: 5 } });
    await p.page.click("#toggle-terminal");
    await p.page.waitForFunction(() => __page.workspace.current_workspace().ptyId === 5);
    await p.page.locator("#terminals .xterm-helper-textarea").focus();
    await p.page.keyboard.type("ls");
    await p.page.keyboard.press("Enter");
    await p.waitForCall("pty_write", 3);
    assert.deepEqual((await p.callsTo("pty_write")).map((a) => a.data), ["l", "s", "\r"]);

    await p.emit("pty-exit", 5);
    await waitForTerminalText(p, "[터미널이 종료되었습니다 · Terminal을 다시 열면 새로 시작해요]");
    assert.equal(await ptyId(p), null);
    await p.page.keyboard.type("x");
    await p.settle();
    assert.equal((await p.callsTo("pty_write")).length, 3);

    await p.script("pty_spawn", { error: "작업 폴더가 아니에요" });
    await p.page.click("#close-terminal");
    assert.equal(await p.visible("#terminal-drawer"), false);
    await p.page.click("#toggle-terminal");
    await p.waitForCall("pty_spawn", 2);
    await waitForTerminalText(p, "터미널을 시작하지 못했어요: 작업 폴더가 아니에요");
    // The red line follows the grey one in the same widget.
    const text = await terminalText(p);
    assert.ok(text.indexOf("종료되었습니다") < text.indexOf("시작하지 못했어요"));
    await p.close();
  });

  test("text an input method commits goes to the shell once, composed or not", async () => {
    const ibusSyllable = (updates, committed) => [
      ["key"],
      ["start"],
      ...updates.flatMap((u, i) => (i ? [["key"], ["update", u]] : [["update", u]])),
      ["key"],
      ["commit", "", "deleteCompositionText"],
      ["end", ""],
      ["key"],
      ["commit", committed],
      ["end", committed],
    ];
    const passedOn = (key, code) => [
      ["keydown", key, code],
      ["keypress", key],
      ["commit", key, "insertText"],
      ["keyup"],
    ];
    const p = await openedPage({ pty_spawn: { value: 4 } });
    await p.page.click("#toggle-terminal");
    await p.page.waitForFunction(() => __page.workspace.current_workspace().ptyId === 4);
    await p.page.locator("#terminals .xterm-helper-textarea").focus();
    // Each step as the web view fires it: a key the input method takes (keyCode 229), its change to
    // the text area, and the composition events around it.
    const steps = [
      ["a Korean composition", [["key"], ["start"], ["update", "ㄱ"], ["key"], ["update", "가"], ["end", "가"]], "가"],
      // WebKitGTK's emoji typed as one key: a commit with a composition end and no start.
      ["an emoji key", [["key"], ["commit", "😀"], ["end", "😀"], ["keyup"]], "😀"],
      // A syllable typed as one key: the widget takes it from the key press.
      ["a Korean key", [["keydown", "한"], ["keypress", "한"], ["commit", "한", "insertText"], ["keyup"]], "한"],
      ["another emoji key", [["key"], ["commit", "🎉"], ["end", "🎉"], ["keyup"]], "🎉"],
      ["an emoji committed with no key", [["commit", "🌸"], ["end", "🌸"]], "🌸"],
      // The desktop's emoji chooser takes the keyboard from the shortcut's keys before they come up.
      [
        "an emoji from the chooser",
        [["keydown", "Control", 17], ["blur"], ["commit", "😀️", "insertText"], ["focus"]],
        "😀️",
      ],
      ["a Korean key after it", [["keydown", "한"], ["keypress", "한"], ["commit", "한", "insertText"], ["keyup"]], "한"],
      // The text may come after the widget has looked at its text area for the key's change.
      ["an emoji key whose text comes later", [["key"], ["wait"], ["commit", "🐝"], ["end", "🐝"], ["keyup"]], "🐝"],
      // ibus-hangul ends a syllable with a key of its own: the composition is cancelled, the syllable
      // committed with no composition, and the key (Space, Enter, Ctrl+U) passed on after it.
      ["a syllable ended by Space", [...ibusSyllable(["ㄷ", "다"], "다"), ...passedOn(" ", 32)], "다 "],
      ["the next one ended by Enter", [...ibusSyllable(["ㄱ", "가"], "가"), ["keydown", "Enter", 13]], "가\r"],
      ["Backspace inside a syllable", [...ibusSyllable(["ㅎ", "하", "한", "하"], "하"), ...passedOn(" ", 32)], "하 "],
      ["two emoji keys alike", [["key"], ["commit", "😀"], ["end", "😀"], ["key"], ["commit", "😀"], ["end", "😀"]], "😀😀"],
      ["Ctrl+U after a syllable", [...ibusSyllable(["ㅅ", "수", "숙"], "숙"), ["keydown", "u", 85, true]], "숙\x15"],
      ["a composition the input method dropped", [["key"], ["start"], ["update", "ㅈ"], ["end", ""]], ""],
    ];
    let want = "";
    for (const [name, events, text] of steps) {
      await p.page.evaluate(async (list) => {
        const ta = document.querySelector("#terminals .term-host:not([hidden]) .xterm-helper-textarea");
        const key = (type, k, code, charCode = 0, ctrlKey = false) =>
          ta.dispatchEvent(
            new KeyboardEvent(type, { key: k, keyCode: code, charCode, ctrlKey, bubbles: true, cancelable: true }),
          );
        const composition = (type, data) => ta.dispatchEvent(new CompositionEvent(type, { data, bubbles: true }));
        let start = ta.value.length;
        for (const [kind, data, extra, more] of list) {
          if (kind === "key") key("keydown", "Unidentified", 229);
          else if (kind === "wait") await new Promise((r) => setTimeout(() => setTimeout(r, 0), 0));
          else if (kind === "keydown") key("keydown", data, extra ?? 0, 0, more === true);
          else if (kind === "blur" || kind === "focus") ta.dispatchEvent(new FocusEvent(kind));
          else if (kind === "keypress") key("keypress", data, data.codePointAt(0), data.codePointAt(0));
          else if (kind === "keyup") key("keyup", "Unidentified", 0);
          else if (kind === "start") {
            start = ta.value.length;
            composition("compositionstart", "");
          } else if (kind === "update") {
            ta.value = ta.value.slice(0, start) + data;
            composition("compositionupdate", data);
          } else if (kind === "end") composition("compositionend", data);
          else if (kind === "commit") {
            ta.value += data;
            const type = extra || "insertFromComposition";
            ta.dispatchEvent(new InputEvent("input", { data, inputType: type, bubbles: true, composed: true }));
          }
        }
      }, events);
      want += text;
      // The widget sends what its text area gained a task later.
      await p.page.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 0), 0)));
      await p.settle();
      assert.equal((await p.callsTo("pty_write")).map((a) => a.data).join(""), want, name);
    }
    await p.close();
  });

  test("the focused cursor blinks by the host's class, with no running animation; blurred, it stays shown", async () => {
    const p = await openedPage({ pty_spawn: { value: 3 } });
    await p.page.click("#toggle-terminal");
    await p.page.waitForFunction(() => __page.workspace.current_workspace().ptyId === 3);
    await p.page.locator("#terminals .xterm-helper-textarea").focus();
    const host = "#terminals .term-host:not([hidden])";
    await p.page.waitForFunction((h) => document.querySelector(h).classList.contains("cursor-off"), host);
    const cursor = await p.page.evaluate((h) => {
      const c = document.querySelector(h + " .xterm-cursor");
      return { blink: c.classList.contains("xterm-cursor-blink"), background: getComputedStyle(c).backgroundColor };
    }, host);
    assert.deepEqual(cursor, { blink: true, background: "rgba(0, 0, 0, 0)" });
    await p.page.waitForFunction((h) => !document.querySelector(h).classList.contains("cursor-off"), host);
    assert.equal(await p.page.evaluate((h) => document.querySelector(h + " .xterm-cursor").getAnimations().length, host), 0);
    await p.page.evaluate(() => document.activeElement.blur());
    await p.settle();
    assert.equal(await p.page.evaluate((h) => document.querySelector(h).classList.contains("cursor-off"), host), false);
    await p.close();
  });

  test("the shown activity's widget is sized while the drawer is closed; opening starts one shell at that size", async () => {
    const p = await openedPage({ pty_spawn: { value: 3 } });
    await p.page.waitForSelector(".term-host:not([hidden]) .xterm", { state: "attached" });
    await p.settle();
    assert.equal(await p.visible("#terminal-drawer"), false);
    assert.equal((await p.callsTo("pty_spawn")).length, 0);
    const size = () => p.page.evaluate(() => ({ cols: __page.workspace.current_workspace().term.cols, rows: __page.workspace.current_workspace().term.rows }));
    const closed = await size();
    await p.page.click("#toggle-terminal");
    await p.waitForCall("pty_spawn");
    assert.deepEqual(await p.callsTo("pty_spawn"), [{ ...closed, workspace: "/home/s/Vornix/workspace/p1/a1" }]);
    assert.deepEqual(await size(), closed);
    await p.close();
  });

  test("window resizes report the size only while the drawer is open", async () => {
    const p = await openedPage({ pty_spawn: { value: 2 } });
    await p.page.setViewportSize({ width: 900, height: 600 });
    await p.settle();
    assert.equal((await p.callsTo("pty_resize")).length, 0);
    await p.page.click("#toggle-terminal");
    await p.page.waitForFunction(() => __page.workspace.current_workspace().ptyId === 2);
    const before = (await p.callsTo("pty_resize")).length;
    await p.page.setViewportSize({ width: 1200, height: 800 });
    await p.page.waitForFunction((n) => __fakeBridge.calls().filter((c) => c.name === "pty_resize").length > n, before);
    const last = (await p.callsTo("pty_resize")).at(-1);
    const size = await p.page.evaluate(() => {
      const t = __page.workspace.current_workspace().term;
      return { id: 2, cols: t.cols, rows: t.rows };
    });
    assert.deepEqual(last, size);
    await p.page.click("#close-terminal");
    const closed = (await p.callsTo("pty_resize")).length;
    await p.page.setViewportSize({ width: 1000, height: 700 });
    await p.settle();
    assert.equal((await p.callsTo("pty_resize")).length, closed);
    await p.close();
  });
});
