// The chat card in chromium against the fake bridge, with a fake clock where frames matter.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fc from "fast-check";
import { pageSession } from "./harness/page.js";
import { PROJECT } from "./harness/fixtures.js";
import { baseSystemPrompt } from "../src/system-prompt.js";

const RUNTIME = { manifest: { id: "r", target: "x", python: "3.11.2", uv: "0.4.0", node: "24.1.0" }, os: "linux", shell: "busybox sh", unpack_seconds: 0 };
const INFO = { key: "a1", projectId: "p1", dir: "/w/p1/a1", projectName: "우리 반 정원", activityName: "꽃 지도", runtime: RUNTIME };

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

// A page with the workspace a1 open. storage: local storage to set before it opens.
async function chatPage({ replies = {}, clock = false, storage = {} } = {}) {
  const p = await s.open({
    clock,
    replies: { runtime_prepare: { value: RUNTIME }, workspace_open: { value: INFO }, agent_send: { value: "started" }, ...replies },
  });
  await p.page.evaluate((st) => Object.entries(st).forEach(([k, v]) => localStorage.setItem(k, v)), storage);
  await p.emit("project-opened", PROJECT);
  await p.page.waitForFunction(() => !document.getElementById("workspace-open").hidden);
  await p.waitForCall("agent_history");
  await p.settle();
  return p;
}

async function send(p, text) {
  await p.page.fill("#chat-text", text);
  await p.page.press("#chat-text", "Enter");
  await p.settle();
}

// Sends a message and answers the run id it started.
async function startRun(p, text = "꽃 목록 만들어 줘") {
  const before = (await p.callsTo("agent_send")).length;
  await send(p, text);
  await p.waitForCall("agent_send", before + 1);
  return (await p.callsTo("agent_send"))[before].id;
}

const agent = (p, id, kind, more = {}) => p.emit("agent", { id, kind, ...more });

// The log as "role: text" lines.
function rows(p) {
  return p.page.evaluate(() =>
    [...document.querySelectorAll("#chat-log > *")].map((r) => {
      const role = ["user", "assistant", "tool", "thinking", "question", "notice", "error", "chat-empty"].find((c) => r.classList.contains(c));
      return `${role}: ${r.textContent.trim()}`;
    }),
  );
}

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
    await p.page.waitForFunction(() => document.querySelectorAll("#chat-log > .chat-row").length === 5);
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
