// The chat card in chromium against the fake bridge, with a fake clock where frames matter.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fc from "fast-check";
import { pageSession } from "./harness/page.js";
import { INFO, agent, chatPage as openChat, rows, send, startRun } from "./harness/chat-page.js";
import { baseSystemPrompt } from "../src/system-prompt.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const chatPage = (opts) => openChat(s, opts);

const sendLabel = (p) => p.text("#chat-send");

async function frame(p) {
  await p.clock.runFor(50);
  await p.settle();
}

describe("sending and a run", () => {
  test("a message starts a run; pieces drawn once per frame; tools, thinking and the end", async () => {
    const p = await chatPage({ clock: true });
    assert.deepEqual(await rows(p), ['chat-empty: "꽃 지도"에서 만들고 싶은 것을 말해 주세요. AI가 이 활동 폴더에서 직접 파일을 만들고 고치고, 명령을 실행해요.']);
    const id = await startRun(p, "  꽃 목록 만들어 줘  ");
    const [args] = await p.callsTo("agent_send");
    assert.deepEqual(args, { id, conversation: "a1", dir: "/w/p1/a1", system: baseSystemPrompt(INFO), text: "꽃 목록 만들어 줘", mode: "build" });
    assert.ok(id > 0 && id < 2 ** 30);
    assert.equal(await sendLabel(p), "Stop");
    assert.equal(await p.page.locator("[data-mode=plan]").isDisabled(), true);

    await agent(p, id, "wait", { queued: 2, waitedMs: 10 });
    assert.equal(await p.text(".chat-queue"), "AI 대기 중 · 앞에 2건");
    await agent(p, id, "thinking", { text: "**Reading** files" });
    assert.equal(await p.visible(".chat-queue"), false);
    await agent(p, id, "thinking", { text: "\nthen **Planning the list**" });
    await p.clock.runFor(2600);
    await agent(p, id, "text", { text: "목록을 " });
    // The thinking row closed with its seconds; the text waits for the next frame.
    const pieces = ["만들", "었어요.\n\n", "```ts\nconst a: number = 1;\n```\n", "$x^2$"];
    for (const t of pieces) await agent(p, id, "text", { text: t });
    assert.equal(await p.text(".assistant .bubble"), "");
    await frame(p);
    assert.match(await p.text(".thinking summary"), /3초 동안 생각함Planning the list/);
    assert.match(await p.text(".assistant .bubble"), /^목록을 만들었어요\./);
    assert.equal(await p.page.locator(".assistant .hljs.language-typescript").count(), 1);
    assert.equal(await p.page.locator(".assistant .katex").count(), 1);
    assert.ok(await p.page.locator(".assistant").evaluate((r) => r.classList.contains("pending")));

    await agent(p, id, "tool", { callId: "c1", name: "run_command", args: '{"command":"<b>ls</b>"}' });
    assert.equal(await p.page.locator(".assistant.pending").count(), 0);
    assert.equal(await p.text(".tool .tool-label"), "$ <b>ls</b>");
    await p.page.click(".tool summary");
    assert.equal(await p.text(".tool .tool-output"), "…");
    await agent(p, id, "tool-result", { callId: "c1", ok: false, output: "<img src=x onerror=window.hacked=1>" });
    // Still unfolded after its redraw, and the output is text.
    assert.equal(await p.text(".tool .tool-output"), "<img src=x onerror=window.hacked=1>");
    assert.ok(await p.page.locator("details.tool").evaluate((d) => d.open && d.classList.contains("failed")));
    await agent(p, id, "changes", { files: 1 });
    assert.equal(await p.visible(".chat-undo"), false);
    await agent(p, id, "done");
    assert.deepEqual(await p.callsTo("dev_deps"), [{ dir: "/w/p1/a1" }]);
    assert.equal(await sendLabel(p), "Send");
    assert.equal(await p.visible(".chat-undo"), true);
    assert.deepEqual((await rows(p)).map((r) => r.split(":")[0]), ["user", "thinking", "assistant", "tool"]);
    // Events after the end are ignored.
    await agent(p, id, "text", { text: "late" });
    assert.equal((await rows(p)).length, 4);
    assert.equal(await p.page.evaluate(() => window.hacked), undefined);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("a tool row unfolded in the same moment its result comes stays unfolded", async () => {
    const p = await chatPage();
    const id = await startRun(p);
    await agent(p, id, "tool", { callId: "c1", name: "run_command", args: '{"command":"ls"}' });
    // The click and the result in one task: the fold's "toggle" event has not come yet at the redraw.
    await p.page.evaluate((run) => {
      document.querySelector(".tool summary").click();
      __fakeBridge.emit("agent", { id: run, kind: "tool-result", callId: "c1", ok: true, output: "a.txt" });
    }, id);
    await p.settle();
    assert.equal(await p.text(".tool .tool-output"), "a.txt");
    assert.equal(await p.page.locator("details.tool").evaluate((d) => d.open), true);
    await p.close();
  });

  test("Enter on a blank area stops the run; a message during a run is queued or takes over", async () => {
    const p = await chatPage({ replies: { agent_send: { hold: true } } });
    const first = await startRun(p, "하나");
    await p.resolveHeld("agent_send", "started");
    await p.page.press("#chat-text", "Enter");
    await p.settle();
    assert.deepEqual(await p.callsTo("agent_cancel"), [{ id: first }]);
    // Shift+Enter makes a line; the composing flag holds Enter back.
    await p.page.fill("#chat-text", "둘");
    await p.page.press("#chat-text", "Shift+Enter");
    assert.equal(await p.page.inputValue("#chat-text"), "둘\n");
    await p.page.dispatchEvent("#chat-text", "keydown", { key: "Enter", keyCode: 229 });
    assert.equal((await p.callsTo("agent_send")).length, 1);

    await p.page.press("#chat-text", "Enter");
    await p.waitForCall("agent_send", 2);
    await p.resolveHeld("agent_send", "queued");
    await p.settle();
    assert.equal((await rows(p)).at(-1), "notice: 지금 하는 작업의 다음 단계부터 반영돼요.");

    const third = await startRun(p, "셋");
    await p.resolveHeld("agent_send", "started");
    await p.settle();
    assert.equal(await p.page.evaluate(() => __page.workspace.current_workspace().streaming.id), third);
    await agent(p, first, "text", { text: "old run" });
    await agent(p, third, "text", { text: "new run" });
    await p.page.waitForFunction(() => document.querySelector(".assistant .bubble")?.textContent.trim() === "new run");

    await p.page.fill("#chat-text", "넷");
    await p.page.press("#chat-text", "Enter");
    await p.waitForCall("agent_send", 4);
    await p.rejectHeld("agent_send", "bridge gone");
    await p.settle();
    assert.equal((await rows(p)).at(-1), "error: AI에 보내지 못했어요: bridge gone");
    await p.close();
  });

  test("a failed send stops following; a 'started' after the earlier run ended is followed with its kept events", async () => {
    const p = await chatPage({ replies: { agent_send: { error: "no AgentState" } } });
    await startRun(p, "하나");
    await p.settle();
    assert.equal((await rows(p)).at(-1), "error: AI에 보내지 못했어요: no AgentState");
    assert.equal(await sendLabel(p), "Send");

    await p.script("agent_send", { hold: true });
    const first = await startRun(p, "둘");
    await p.resolveHeld("agent_send", "started");
    const second = await startRun(p, "셋");
    await agent(p, first, "done");
    // The second run speaks before its answer is in: its events wait, then replay.
    await agent(p, second, "text", { text: "답이에요" });
    assert.equal(await p.page.locator(".assistant").count(), 0);
    await p.resolveHeld("agent_send", "started");
    await p.page.waitForFunction(() => document.querySelector(".assistant .bubble")?.textContent.trim() === "답이에요");
    assert.equal(await sendLabel(p), "Stop");
    await p.close();
  });

  test("events of ids nobody follows stay out of the chat", async () => {
    const p = await chatPage();
    await agent(p, 77, "text", { text: "someone else's run" });
    await agent(p, 77, "capture", { token: "t" });
    await agent(p, 77, "done");
    assert.deepEqual((await rows(p)).map((r) => r.split(":")[0]), ["chat-empty"]);
    assert.equal((await p.callsTo("agent_capture_done")).length, 0);
    assert.equal((await p.callsTo("dev_deps")).length, 0);
    await p.close();
  });

  test("error texts by status end the run", async () => {
    const p = await chatPage();
    const cases = [
      [401, "unauthorized", "AI를 쓰려면 홈 탭에서 Vornix에 로그인해 주세요."],
      [503, "slots full", "AI가 지금 바빠요. 잠시 후 다시 보내 주세요. (slots full)"],
      [500, "", "AI 응답을 받지 못했어요: HTTP 500"],
      [0, "connection refused", "AI 응답을 받지 못했어요: connection refused"],
    ];
    for (const [status, text, want] of cases) {
      const id = await startRun(p, `status ${status}`);
      await agent(p, id, "error", { status, text });
      assert.equal((await rows(p)).at(-1), `error: ${want}`);
      assert.equal(await sendLabel(p), "Send");
    }
    await p.close();
  });
});

describe("preview requests", () => {
  test("capture is answered with the picture, with no picture, and with the failure; preview-go moves the preview", async () => {
    const p = await chatPage();
    const id = await startRun(p);
    await p.page.evaluate(() => {
      const r = __page.workspace.current_workspace();
      window.asked = [];
      window.went = [];
      let n = 0;
      r.preview = {
        scan() {},
        check() {},
        goPath: (path) => window.went.push(path),
        capture: (home) => {
          window.asked.push(home);
          n++;
          if (n === 1) return Promise.resolve("data:image/png;base64,AAAA");
          if (n === 2) return Promise.resolve(null);
          return Promise.reject(new Error("snapshot failed"));
        },
      };
    });
    for (const token of ["t1", "t2", "t3"]) await agent(p, id, "capture", { token });
    await p.waitForCall("agent_capture_done", 3);
    assert.deepEqual(await p.callsTo("agent_capture_done"), [
      { token: "t1", image: "data:image/png;base64,AAAA", error: null },
      { token: "t2", image: null, error: "미리보기에 앱이 보이지 않아 사진을 찍지 못했어요" },
      { token: "t3", image: null, error: "snapshot failed" },
    ]);
    assert.deepEqual(await p.page.evaluate(() => window.asked), [false, false, false]);
    await agent(p, id, "preview-go", { path: "/items/1" });
    assert.deepEqual(await p.page.evaluate(() => window.went), ["/items/1"]);
    await p.close();
  });
});

describe("questions", () => {
  test("one choice answers at once; several are picked and answered together; clicks wait for the run's end", async () => {
    const p = await chatPage();
    const id = await startRun(p);
    const options = [{ label: "빨강", description: "<b>warm</b>" }, { label: "파랑" }, { label: "초록" }];
    await agent(p, id, "question", { question: "색은?", options, multiple: false });
    await p.page.click(".question .question-option >> nth=0");
    assert.equal((await p.callsTo("agent_send")).length, 1);
    assert.equal(await p.text(".question .option-description"), "<b>warm</b>");
    await agent(p, id, "done");
    await p.page.click(".question .question-option >> nth=0");
    await p.waitForCall("agent_send", 2);
    assert.equal((await p.callsTo("agent_send"))[1].text, "빨강");
    const id2 = (await p.callsTo("agent_send"))[1].id;
    await agent(p, id2, "question", { question: "여러 개", options, multiple: true });
    await agent(p, id2, "done");
    const q = p.page.locator(".question").last();
    assert.equal(await q.locator(".question-hint").textContent(), "또는 아래에 직접 답을 적어 보내세요.");
    await q.locator(".question-submit").click();
    assert.equal((await p.callsTo("agent_send")).length, 2);
    await q.locator(".question-option >> nth=2").click();
    await q.locator(".question-option >> nth=1").click();
    await q.locator(".question-option >> nth=2").click();
    await q.locator(".question-option >> nth=0").click();
    await q.locator(".question-submit").click();
    await p.waitForCall("agent_send", 3);
    assert.equal((await p.callsTo("agent_send"))[2].text, "빨강, 파랑");
    const answered = p.page.locator(".question").nth(1);
    assert.equal(await answered.locator(".question-hint").count(), 0);
    assert.equal(await answered.locator(".question-option >> nth=0").isDisabled(), true);
    await p.close();
  });
});

describe("markdown in the log", () => {
  test("Copy and Copy failed; links go to open_link", async () => {
    const p = await chatPage({ clock: true });
    const id = await startRun(p);
    await agent(p, id, "text", { text: "[docs](https://example.com/a) and\n\n```js\nlet a = 1;\n```" });
    await frame(p);
    await p.page.evaluate(() => {
      let n = 0;
      window.copied = [];
      navigator.clipboard.writeText = (t) => (n++ === 0 ? (window.copied.push(t), Promise.resolve()) : Promise.reject(new Error("denied")));
    });
    await p.page.click(".code-copy");
    await p.settle();
    assert.equal(await p.text(".code-copy"), "Copied");
    assert.deepEqual(await p.page.evaluate(() => window.copied), ["let a = 1;"]);
    await p.clock.runFor(1300);
    assert.equal(await p.text(".code-copy"), "Copy");
    await p.page.click(".code-copy");
    await p.settle();
    assert.equal(await p.text(".code-copy"), "Copy failed");
    const url = p.page.url();
    await p.page.click(".assistant a");
    await p.page.click(".assistant a", { button: "middle" });
    await p.settle();
    assert.deepEqual(await p.callsTo("open_link"), [{ url: "https://example.com/a" }, { url: "https://example.com/a" }]);
    assert.equal(p.page.url(), url);
    await p.close();
  });

  // What no rendered markdown may hold.
  function findForbidden() {
    const TAGS = ["style", "form", "input", "button", "textarea", "select", "img", "picture", "video", "audio", "iframe", "object", "embed", "script"];
    const found = [];
    for (const node of document.querySelectorAll(".chat-log *, #probe *")) {
      if (node.classList.contains("code-copy")) continue;
      if (TAGS.includes(node.localName)) found.push(node.localName);
      for (const a of node.attributes) {
        if (/^on/i.test(a.name) || a.name === "srcset" || a.name === "action" || a.name === "formaction") found.push(a.name);
        if (/^\s*javascript:/i.test(a.value)) found.push(`${a.name}=${a.value}`);
      }
    }
    return found;
  }

  const HOSTILE = [
    "<img src=x onerror=window.hacked=1>",
    "[click](javascript:window.hacked=1)",
    "<a href=\"javascript:window.hacked=1\">x</a>",
    "<svg><script>window.hacked=1</script><circle onload=\"window.hacked=1\"/></svg>",
    "$\\href{javascript:window.hacked=1}{x}$",
    "$$\\htmlClass{evil}{x}$$",
    "<style>body{display:none}</style>",
    "<form action=\"https://e.com\"><input name=a><button formaction=\"https://e.com\">go</button></form>",
    "<iframe src=\"https://e.com\"></iframe>",
    "<picture><source srcset=\"x.png\"></picture><img srcset=\"x.png 2x\">",
    "<details open ontoggle=window.hacked=1>x</details>",
    "<math><mi xlink:href=\"javascript:window.hacked=1\">x</mi></math>",
  ];

  test("hostile input runs nothing and leaves no forbidden element", async () => {
    const p = await chatPage({ clock: true });
    const id = await startRun(p);
    await agent(p, id, "thinking", { text: HOSTILE.join("\n\n") });
    await agent(p, id, "text", { text: HOSTILE.join("\n\n") });
    await frame(p);
    await p.page.click(".thinking summary");
    for (const a of await p.page.locator(".assistant a").all()) await a.click();
    await frame(p);
    assert.deepEqual(await p.page.evaluate(findForbidden), []);
    assert.equal(await p.page.evaluate(() => window.hacked), undefined);
    assert.equal(await p.page.evaluate(() => getComputedStyle(document.body).display), "flex");
    assert.equal(await p.page.locator(".assistant .katex").count(), 2);
    assert.equal(await p.page.locator(".evil").count(), 0);
    for (const { url } of await p.callsTo("open_link")) assert.doesNotMatch(url, /javascript:/i);
    await p.close();
  });

  test("property: mixed markdown, math and HTML renders without throwing and stays clean", async () => {
    const piece = fc.oneof(
      fc.constantFrom(...HOSTILE),
      fc.constantFrom("$", "$$", "\\(", "\\)", "\\[", "\\]", "\n", "\n\n", "   ", "```", "```js\n", "**", "_", "`", "|", "---", "> ", "- ", "1. "),
      fc.constantFrom("<a href='", "<img ", "<svg>", "</svg>", "<script>", "onerror=", "javascript:", "\\href{", "\\url{", "x^2", "\\frac{1}{2}", "<b>", "<style>", "<iframe>", "srcset="),
      fc.string({ maxLength: 12 }),
    );
    const inputs = fc.sample(fc.array(piece, { maxLength: 12 }).map((parts) => parts.join("")), { numRuns: 500, seed: 16 });
    const p = await chatPage();
    const result = await p.page.evaluate(
      ([inputs, findForbidden]) => {
        const find = new Function(`return (${findForbidden})`)();
        const probe = document.createElement("div");
        probe.id = "probe";
        document.body.append(probe);
        const bad = [];
        for (const text of inputs) {
          try {
            probe.innerHTML = __page.chat.safeMarkdownHtml(text);
          } catch (e) {
            bad.push({ text, error: String(e) });
            continue;
          }
          const found = find();
          if (found.length > 0) bad.push({ text, found });
        }
        return { bad, hacked: window.hacked };
      },
      [inputs, findForbidden.toString()],
    );
    assert.deepEqual(result.bad, []);
    assert.equal(result.hacked, undefined);
    await p.close();
  });
});
