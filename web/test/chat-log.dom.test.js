// The chat log of a long restored conversation, in chromium against the fake bridge: how long it
// takes to draw, and that showing the workspace again (the terminal drawer, another activity and
// back) keeps the rows already drawn instead of drawing them anew.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";
import { PROJECT } from "./harness/fixtures.js";
import { INFO, agent, chatPage as openChat, rows, startRun } from "./harness/chat-page.js";
import { longHistory, longReply, timed } from "./harness/long-chat.js";
import { MARKDOWN_SHOWN, markdownCut } from "../src/chat-text.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const chatPage = (opts) => openChat(s, opts);

// Marks the log's rows, and later counts how many of the rows shown are still the marked ones.
const markRows = (p) => p.page.evaluate(() => (window.__marked = [...document.querySelectorAll("#chat-log > :not(.chat-block), #chat-log > .chat-block > *")]).length);
const keptRows = (p) =>
  p.page.evaluate(() => {
    const now = [...document.querySelectorAll("#chat-log > :not(.chat-block), #chat-log > .chat-block > *")];
    return now.length === window.__marked.length && now.every((r, i) => r === window.__marked[i]);
  });

// Waits for `n` frames of the page.
const frames = (p, n) =>
  p.page.evaluate(async (k) => {
    for (let i = 0; i < k; i++) await new Promise((r) => requestAnimationFrame(r));
  }, n);

// How far the log's end is below its view, in px.
const belowView = (p) =>
  p.page.evaluate(() => {
    const log = document.getElementById("chat-log");
    return log.scrollHeight - log.scrollTop - log.clientHeight;
  });

async function openActivity(p, key, name) {
  await p.script("workspace_open", { value: { ...INFO, key, dir: `/w/p1/${key}`, activityName: name } });
  await p.emit("project-opened", { ...PROJECT, activity: { id: key, name } });
  await p.page.waitForFunction((k) => __page.workspace.current_workspace()?.info.key === k, key);
  await p.settle();
}

describe("a long restored conversation", () => {
  test("draws in good time and is not drawn again when the workspace is shown again", async () => {
    const history = longHistory(100);
    const p = await chatPage({ replies: { agent_history: { hold: true } } });
    const restore = await timed(p, `() => __fakeBridge.resolveHeld("agent_history", ${JSON.stringify(history)})`, `() => document.querySelectorAll("#chat-log > :not(.chat-block), #chat-log > .chat-block > *").length === 400`);
    const drawn = await rows(p);
    assert.equal(drawn.length, 400);
    assert.equal(drawn[0], "user: 0번째 요청: 꽃 목록에 물주기 날짜를 넣어 줘");
    assert.equal(drawn[2], "tool: Write src/part0.tsxWrote src/part0.tsx (20 lines)");
    assert.match(drawn[399], /^assistant: AI99번째 변경을 했어요\./);
    assert.equal(await p.page.locator(".chat-row.assistant .katex").count(), 100);
    // At the end once the math fonts are in: on a busy machine they arrive after the rows are drawn.
    const atEnd = async () => {
      await p.page.evaluate(() => document.fonts.ready);
      return (await belowView(p)) <= 1;
    };
    assert.ok(await atEnd());

    await markRows(p);
    const toggles = [];
    for (let i = 0; i < 4; i++) toggles.push((await timed(p, `() => document.getElementById("toggle-terminal").click()`)).first);
    assert.ok(await keptRows(p), "the terminal drawer left the rows alone");
    assert.ok(await atEnd());

    // Another activity with its own (empty) chat, then back.
    await openActivity(p, "a2", "물 주기");
    assert.deepEqual(await rows(p), ['chat-empty: "물 주기"에서 만들고 싶은 것을 말해 주세요. AI가 이 활동 폴더에서 직접 파일을 만들고 고치고, 명령을 실행해요.']);
    await openActivity(p, "a1", "꽃 지도");
    // The end of the log is back at once, the rows before it in the next tasks.
    await p.page.waitForFunction(() => document.querySelectorAll("#chat-log .chat-block > .chat-row").length === 400, null, { timeout: 60_000 });
    assert.ok(await keptRows(p), "switching back kept the rows");
    assert.equal((await rows(p)).length, 400);
    assert.ok(await atEnd());
    const backMs = (await timed(p, `() => __page.workspace.activate_workspace()`)).first;

    const ms = (t) => t.toFixed(0);
    console.log(
      `restore of 400 messages: first frame ${ms(restore.first)} ms, all rows ${ms(restore.all)} ms, longest task ${ms(restore.longest)} ms; ` +
        `terminal toggles: ${toggles.map(ms).join(", ")} ms; activation: ${ms(backMs)} ms`,
    );
    // The figures above are printed; their goals are the chat benchmark's (web/bench/chat.bench.mjs).
    // These bounds only tell a page that freezes from a slow or loaded machine.
    assert.ok(restore.first < 30_000, `restore took ${restore.first} ms`);
    assert.ok(Math.max(...toggles, backMs) < 10_000, `activation took ${Math.max(...toggles, backMs)} ms`);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("older rows are laid out only near the view; the reading place holds as they are, and find and copy reach every row", async () => {
    const p = await chatPage({ replies: { agent_history: { hold: true } } });
    await p.page.evaluate((h) => (window.__history = h), longHistory(200));
    await p.page.evaluate(() => __fakeBridge.resolveHeld("agent_history", window.__history));
    await p.page.waitForFunction(() => document.querySelector("#chat-log .chat-row")?.textContent === "0번째 요청: 꽃 목록에 물주기 날짜를 넣어 줘", null, { timeout: 60_000 });
    const drawn = await rows(p);
    assert.equal(drawn.length, 800);
    assert.deepEqual(drawn.filter((r) => r.startsWith("user: ")).map((r) => r.slice(6, r.indexOf("번째"))), Array.from({ length: 200 }, (_, i) => String(i)));
    assert.ok(await p.page.evaluate(() => document.querySelectorAll("#chat-log .chat-block.sealed").length > 10), "older rows are in sealed blocks");

    // Scrolled up step by step, as a wheel does, through blocks never laid out: those laid out above
    // the view as it nears them move nothing the student sees, so a row goes down by each step.
    const rowY = () => p.page.evaluate(() => window.__watched.getBoundingClientRect().top - document.getElementById("chat-log").getBoundingClientRect().top);
    // Fonts arriving would move the rows in the view; they start loading with the first frame.
    await p.page.evaluate(() => document.fonts.ready);
    await frames(p, 3);
    await p.page.evaluate(() => {
      const log = document.getElementById("chat-log");
      window.__watched = [...log.querySelectorAll(".chat-block > .chat-row")].findLast((r) => r.getBoundingClientRect().top <= log.getBoundingClientRect().bottom - 40);
    });
    let y = await rowY();
    for (let step = 0; step < 100; step++) {
      await p.page.evaluate(() => (document.getElementById("chat-log").scrollTop -= 150));
      await frames(p, 3);
      const now = await rowY();
      assert.ok(Math.abs(now - (y + 150)) <= 1, `step ${step}: the row moved from ${y} to ${now}, not by 150`);
      y = now;
    }
    assert.ok(await p.page.evaluate(() => document.getElementById("chat-log").scrollTop > 0));

    // From the end: the browser's find reaches the first request, and a selection of the whole log
    // copies every row's text.
    await p.page.evaluate(() => (document.getElementById("chat-log").scrollTop = 1e9));
    await frames(p, 3);
    assert.ok(await p.page.evaluate(() => window.find("0번째 요청", false, true)), "find reaches the first row");
    const copied = await p.page.evaluate(() => {
      const range = document.createRange();
      range.selectNodeContents(document.getElementById("chat-log"));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return getSelection().toString();
    });
    for (const i of [0, 57, 199]) assert.ok(copied.includes(`${i}번째 요청`) && copied.includes(`${i}번째 변경을 했어요`), `copy holds turn ${i}`);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("stays at its end when the math fonts arrive after the rows are drawn", async () => {
    // The fonts are held back, as a busy machine delays them, until the log was put at its end.
    const p = await chatPage({ replies: { agent_history: { hold: true } } });
    let release;
    const fontsHeld = new Promise((r) => (release = r));
    await p.context.route(/KaTeX_/, async (route) => {
      await fontsHeld;
      await route.continue();
    });
    await p.page.evaluate((h) => __fakeBridge.resolveHeld("agent_history", h), longHistory(10));
    await p.page.waitForFunction(() => document.querySelectorAll("#chat-log .chat-row").length === 40 && document.fonts.status === "loading", null, { timeout: 60_000 });
    await frames(p, 2);
    assert.ok((await belowView(p)) <= 1);
    release();
    await p.page.evaluate(() => document.fonts.ready);
    await frames(p, 2);
    assert.ok((await belowView(p)) <= 1, "the rows the fonts widened are in view");
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("a table wider than the log scrolls within its row, so its last column can be reached", async () => {
    const cols = Array.from({ length: 40 }, (_, i) => `열${i}`);
    const table = `| ${cols.join(" | ")} |\n|${cols.map(() => "---").join("|")}|\n| ${cols.map((c) => `${c}값`).join(" | ")} |`;
    const history = [...longHistory(60), { role: "user", content: "표로 보여 줘" }, { role: "assistant", content: table }];
    const p = await chatPage({ replies: { agent_history: { hold: true } } });
    await p.page.evaluate((h) => __fakeBridge.resolveHeld("agent_history", h), history);
    await p.page.waitForFunction(() => document.querySelector("#chat-log .markdown table"), null, { timeout: 60_000 });
    const seen = await p.page.evaluate(() => {
      const t = document.querySelector("#chat-log .markdown table");
      const row = t.closest(".chat-row").getBoundingClientRect();
      t.scrollLeft = 1e9;
      const last = [...t.querySelectorAll("td")].at(-1).getBoundingClientRect();
      return { scrolls: t.scrollWidth > t.clientWidth, fits: t.getBoundingClientRect().right <= row.right + 1, lastShown: last.right <= row.right + 1 && last.left >= row.left };
    });
    assert.deepEqual(seen, { scrolls: true, fits: true, lastShown: true });
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("a run in a workspace that is not shown is drawn when it is shown again", async () => {
    const p = await chatPage({ clock: true });
    const id = await startRun(p, "꽃 목록 만들어 줘");
    await markRows(p);
    await openActivity(p, "a2", "물 주기");
    await agent(p, id, "text", { text: "목록을 만들었어요." });
    await agent(p, id, "tool", { callId: "t1", name: "run_command", args: '{"command":"ls"}' });
    await agent(p, id, "tool-result", { callId: "t1", ok: true, output: "src" });
    await agent(p, id, "done");
    await p.clock.runFor(50);
    await openActivity(p, "a1", "꽃 지도");
    assert.deepEqual(await rows(p), ["user: 꽃 목록 만들어 줘", "assistant: AI목록을 만들었어요.", "tool: $ lssrc"]);
    assert.equal(await p.text("#chat-send"), "Send");
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("each activity's log is its own: another's rows are hidden, found by no search, and never mixed", async () => {
    const p = await chatPage({ replies: { agent_history: { hold: true } } });
    const history = (messages) => p.page.evaluate((h) => __fakeBridge.resolveHeld("agent_history", h), messages);
    await history(longHistory(10));
    await p.page.waitForFunction(() => document.querySelectorAll("#chat-log .chat-row").length === 40);
    const id = await startRun(p, "꽃 목록 만들어 줘");
    const drawn = await rows(p);
    assert.equal(drawn.length, 41);
    await markRows(p);
    const shownText = () => p.page.evaluate(() => document.body.innerText);
    const find = (text) => p.page.evaluate((t) => (getSelection().removeAllRanges(), window.find(t, false, false, true)), text);
    const logs = () =>
      p.page.evaluate(() => [...document.querySelectorAll(".chat-log")].map((l) => `${l.id || "-"} ${l.hidden ? "hidden" : "shown"} ${getComputedStyle(l).display}`).sort());

    await openActivity(p, "a2", "물 주기");
    await p.waitForCall("agent_history", 2);
    await history([{ role: "user", content: "물 주는 날을 알려 줘" }, { role: "assistant", content: "사흘마다예요." }]);
    const a2 = ["user: 물 주는 날을 알려 줘", "assistant: AI사흘마다예요."];
    await p.page.waitForFunction(() => document.querySelectorAll("#chat-log .chat-row").length === 2);
    assert.deepEqual(await logs(), ["- hidden none", "chat-log shown flex"]);
    assert.deepEqual(await rows(p), a2);
    assert.ok(!(await shownText()).includes("0번째 요청"));
    assert.equal(await find("0번째 요청"), false, "find does not reach a hidden log");
    // a1's run goes on meanwhile, into its own log.
    await agent(p, id, "text", { text: "목록을 만들었어요." });
    await agent(p, id, "done");
    await p.settle();
    assert.deepEqual(await rows(p), a2);

    await openActivity(p, "a1", "꽃 지도");
    assert.deepEqual(await logs(), ["- hidden none", "chat-log shown flex"]);
    assert.deepEqual(await rows(p), [...drawn, "assistant: AI목록을 만들었어요."]);
    assert.ok(
      await p.page.evaluate(() => window.__marked.every((r) => r.isConnected && document.getElementById("chat-log").contains(r))),
      "switching back kept the rows",
    );
    assert.ok(!(await shownText()).includes("사흘마다예요"));
    assert.ok(await find("0번째 요청"), "find reaches the log shown");

    await openActivity(p, "a2", "물 주기");
    assert.deepEqual(await rows(p), a2);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});

describe("a long reply", () => {
  // The bubble's parts: the markdown's text and element names, and the plain text after it.
  const bubble = (p) =>
    p.page.evaluate(() => {
      const b = document.querySelector("#chat-log .chat-block > .assistant:last-child .bubble");
      const rest = b.querySelector(":scope > .markdown-rest");
      const head = [...b.childNodes].filter((n) => n !== rest);
      return {
        head: head.map((n) => n.textContent).join(""),
        tags: [...new Set(head.flatMap((n) => (n.querySelectorAll ? [n.tagName, ...[...n.querySelectorAll("*")].map((e) => e.tagName)] : [])))],
        rest: rest ? rest.textContent : null,
      };
    });

  test("streamed in pieces and restored: all of it shown, its first part as markdown and the rest as plain text; Stop is honoured meanwhile", async () => {
    const text = longReply(200 * 1024);
    const cut = markdownCut(text);
    assert.ok(cut > MARKDOWN_SHOWN / 2 && cut <= MARKDOWN_SHOWN);
    const p = await chatPage();
    const id = await startRun(p);
    for (let at = 0; at < text.length; at += 24 * 1024) {
      await agent(p, id, "text", { text: text.slice(at, at + 24 * 1024) });
      await p.page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    const streamed = await bubble(p);
    assert.equal(streamed.rest, text.slice(cut));
    assert.ok(["STRONG", "CODE", "UL", "PRE", "A"].every((t) => streamed.tags.includes(t)), streamed.tags.join(" "));
    assert.ok(streamed.head.includes("0번째 문단이에요. 꽃 지도 앱은"));
    assert.ok(!streamed.head.includes("**"));
    // Stop during the long reply: the run is cancelled, and its end leaves the whole text.
    await p.page.press("#chat-text", "Enter");
    await p.waitForCall("agent_cancel");
    assert.deepEqual(await p.callsTo("agent_cancel"), [{ id }]);
    await agent(p, id, "done");
    assert.equal(await p.text("#chat-send"), "Send");
    assert.deepEqual(await bubble(p), streamed);

    // The same reply restored draws the same.
    const q = await chatPage({ replies: { agent_history: { value: [{ role: "user", content: "길게" }, { role: "assistant", content: text }] } } });
    await q.page.waitForFunction(() => document.querySelector("#chat-log .chat-block > .assistant"));
    assert.deepEqual(await bubble(q), streamed);
    assert.deepEqual(p.errors, []);
    assert.deepEqual(q.errors, []);
    await p.close();
    await q.close();
  });
});

describe("a tool call of megabytes", () => {
  test("draws the first 64 KiB of its arguments and of its output, with what was left out", async () => {
    const p = await chatPage();
    const id = await startRun(p);
    const command = "echo " + "가".repeat(2_000_000);
    const output = "o".repeat(3_000_000);
    await agent(p, id, "tool", { callId: "big", name: "run_command", args: JSON.stringify({ command }) });
    await agent(p, id, "tool-result", { callId: "big", ok: true, output });
    // A million and a half levels of nesting in a second call's arguments.
    const depth = 1_500_000;
    const bomb = '{"path":' + "[".repeat(depth) + "]".repeat(depth) + "}";
    await agent(p, id, "tool", { callId: "deep", name: "write_file", args: bomb });
    await p.page.click("details.tool >> nth=0 >> summary");

    const label = await p.text("details.tool >> nth=0 >> .tool-label");
    const argsText = JSON.stringify({ command });
    assert.equal(label, `$ ${command.slice(0, 64 * 1024 - 12)} … (${argsText.length - 64 * 1024} more characters not shown)`);
    assert.equal(await p.text("details.tool >> nth=0 >> .tool-output"), `${"o".repeat(64 * 1024)}\n… (${3_000_000 - 64 * 1024} more characters not shown)`);
    assert.equal(await p.text("details.tool >> nth=1 >> .tool-label"), `Write  … (${bomb.length - 64 * 1024} more characters not shown)`);
    // The whole page's text stays far below the megabytes it was sent.
    assert.ok((await p.page.evaluate(() => document.body.textContent.length)) < 300_000);
    assert.deepEqual(p.errors, []);
    await p.close();
  });
});
