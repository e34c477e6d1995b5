// The chat log's costs in chromium against the fake bridge, printed as figures (nothing is asserted
// but that the text arrived):
//   - a long reply streamed in pieces, each piece drawn before the next arrives, then the run's end;
//   - a restored conversation holding one long reply;
//   - restored conversations of growing length: the first frame, all rows, the longest task, the
//     terminal drawer toggled and the activity switched away and back once all rows are drawn.
//
//   node bench/chat.bench.mjs            full sizes (1 MiB in 64 KiB pieces; 256 KiB; 100 to 6,400 messages)
//   VORNIX_BENCH_SMOKE=1 node bench/...  small sizes, a few seconds: that it still runs
//   VORNIX_BENCH_PROFILE=DIR             also writes a CPU profile (.cpuprofile) of each restore into DIR
//   node bench/chat.bench.mjs chat 1600  only some parts: stream, reply, chat (with its sizes), figures
//
// "figures" sets the long chat beside its references in interleaved rounds and prints the medians
// and their ratios: all rows of a restored chat of 6,400 messages against one of 1,600, and the
// first terminal toggle in the long chat against the same toggle on a static copy of that page
// (its document as drawn, with the terminal attached, and no script).
//   VORNIX_BENCH_ROUNDS=N node bench/chat.bench.mjs figures     (default 5; smoke: 1 round of 100 and 400)
//
// "webkit" (only when asked for: it needs a display, WebKitWebDriver and the built benchmarks) takes
// the first terminal toggle in the program's own engine: the page with the fake bridge in the bare
// WebKitGTK window of bench_rest_beside_bare, the long chat restored, then its static copy, in rounds.
// It also prints the time the click itself took and the terminal's focus() call in the live page, and
// on both pages when the frame's animation callbacks had run (what follows is the engine's drawing);
// and the static copy's toggle once more with its log put at its end in the same task, as the live
// page keeps the latest rows in view when the drawer takes the log's lower part.
//   VORNIX_BENCH_ROUNDS=N node bench/chat.bench.mjs webkit [messages]     (default 3 rounds of 6,400)
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { buildTestPage, pageSession } from "../test/harness/page.js";
import { PROJECT } from "../test/harness/fixtures.js";
import { INFO, RUNTIME, SOLO_VIEW, chatPage, startRun } from "../test/harness/chat-page.js";
import { contractPath, loadContract } from "../test/harness/contract.js";
import { installFakeBridge } from "../test/harness/fake-bridge.js";
import { longHistory, longReply, timed } from "../test/harness/long-chat.js";
import { serveDir } from "../test/harness/static-server.js";
import { startWindow } from "../test/harness/webdriver.js";

const smoke = process.env.VORNIX_BENCH_SMOKE === "1";
const profileDir = process.env.VORNIX_BENCH_PROFILE || "";
const KiB = 1024;
const STREAM = smoke ? { size: 64 * KiB, piece: 16 * KiB } : { size: 1024 * KiB, piece: 64 * KiB };
const RESTORED = smoke ? 16 * KiB : 256 * KiB;
const asked = process.argv.slice(2);
const sizesAsked = asked.filter((a) => /^\d+$/.test(a)).map(Number);
const CHATS = sizesAsked.length > 0 ? sizesAsked : smoke ? [100, 400] : [100, 400, 1600, 6400];
const parts = asked.filter((a) => !/^\d+$/.test(a));
const runs = (part) => (parts.length === 0 && part !== "webkit") || parts.includes(part);

const ms = (t) => `${t.toFixed(0)} ms`;
const load = () => loadavg().map((l) => l.toFixed(2)).join(" ");

async function profiled(p, name, run) {
  if (!profileDir) return run();
  const cdp = await p.context.newCDPSession(p.page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  const result = await run();
  const { profile } = await cdp.send("Profiler.stop");
  mkdirSync(profileDir, { recursive: true });
  writeFileSync(join(profileDir, `${name}.cpuprofile`), JSON.stringify(profile));
  await cdp.detach();
  return result;
}

const assistantText = `() => [...document.querySelectorAll("#chat-log .chat-block > .assistant .bubble")].map((b) => b.textContent).join("")`;

// Whether the page shows the whole reply: its last paragraph's words are there.
async function showsAll(p, text, what) {
  const marks = [...text.matchAll(/(\d+)번째 문단이에요/g)];
  const last = marks[marks.length - 1][0];
  const shown = await p.page.evaluate(`(${assistantText})()`);
  if (!shown.includes(last)) throw new Error(`${what}: the page does not show "${last}" (${shown.length} characters shown)`);
}

async function streamed(s) {
  const text = longReply(STREAM.size);
  const p = await chatPage(s);
  const id = await startRun(p);
  // Each piece is handed over in a task of its own once the previous one was drawn (its frame came),
  // as the program's paced events arrive; then the run ends. Timed inside the page.
  const figures = await profiled(p, "stream", () =>
    p.page.evaluate(
      async ([id, text, piece]) => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); }));
        const task = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
        const longest = { ms: 0 };
        const watch = new PerformanceObserver((l) => l.getEntries().forEach((e) => (longest.ms = Math.max(longest.ms, e.duration))));
        watch.observe({ type: "longtask" });
        // A task asked for after every piece: how long it waits is how long a click on Stop would.
        let waited = 0;
        const t0 = performance.now();
        for (let at = 0; at < text.length; at += piece) {
          __fakeBridge.emit("agent", { id, kind: "text", text: text.slice(at, at + piece) });
          const asked = performance.now();
          await task();
          waited = Math.max(waited, performance.now() - asked);
          await frame();
        }
        const drawn = performance.now() - t0;
        __fakeBridge.emit("agent", { id, kind: "done" });
        await frame();
        const all = performance.now() - t0;
        await new Promise((r) => setTimeout(r, 50));
        watch.disconnect();
        return { drawn, all, longest: longest.ms, waited };
      },
      [id, text, STREAM.piece],
    ),
  );
  await showsAll(p, text, "the streamed reply");
  console.log(
    `stream ${STREAM.size / KiB} KiB in ${STREAM.piece / KiB} KiB pieces: all pieces drawn ${ms(figures.drawn)}, with the end ${ms(figures.all)}; ` +
      `longest task ${ms(figures.longest)}; longest wait for a task after a piece ${ms(figures.waited)}   (load ${load()})`,
  );
  await p.close();
}

async function restoredReply(s) {
  const text = longReply(RESTORED);
  const history = [{ role: "user", content: "긴 설명을 써 줘" }, { role: "assistant", content: text }];
  const p = await chatPage(s, { replies: { agent_history: { hold: true } } });
  const t = await profiled(p, "restored-reply", () =>
    timed(p, `() => __fakeBridge.resolveHeld("agent_history", ${JSON.stringify(history)})`, `() => document.querySelectorAll("#chat-log .chat-block > .assistant").length === 1`),
  );
  await showsAll(p, text, "the restored reply");
  console.log(`restored reply of ${RESTORED / KiB} KiB: drawn ${ms(t.all)}; longest task ${ms(t.longest)}   (load ${load()})`);
  await p.close();
}

// Opens another activity; answers the time to its first frame (first), until `rows` rows are in its
// log (all) and the longest task meanwhile.
async function open(p, key, name, rows = 0) {
  await p.script("workspace_open", { value: { ...INFO, key, dir: `/w/p1/${key}`, activityName: name } });
  return timed(
    p,
    `() => __fakeBridge.emit("project-opened", ${JSON.stringify({ ...PROJECT, activity: { id: key, name } })})`,
    `() => __page.workspace.current_workspace()?.info.key === ${JSON.stringify(key)} && __page.chat.logShows().record?.info.key === ${JSON.stringify(key)}` +
      ` && document.querySelectorAll("#chat-log .chat-row").length >= ${rows}`,
  );
}

// The oldest row is drawn last; finding the log's first row costs little, unlike counting them all
// after every task.
const firstShown = `() => document.querySelector("#chat-log .chat-row")?.textContent === "0번째 요청: 꽃 목록에 물주기 날짜를 넣어 줘"`;

async function longChat(s, messages) {
  const history = longHistory(messages / 4);
  const p = await chatPage(s, { replies: { agent_history: { hold: true } } });
  // The stored messages reach the page before the clock starts: compiling them into the timed
  // script would be a task of the benchmark's own.
  await p.page.evaluate((h) => (window.__history = h), history);
  const restore = await profiled(p, `chat-${messages}`, () => timed(p, `() => __fakeBridge.resolveHeld("agent_history", window.__history)`, firstShown));
  const toggles = [];
  for (let i = 0; i < 4; i++) toggles.push(await timed(p, `() => document.getElementById("toggle-terminal").click()`));
  const away = await open(p, "a2", "물 주기");
  // The rows before the log's end come back in the tasks after the switch.
  const back = await open(p, "a1", "꽃 지도", messages);
  const rows = await p.page.evaluate(() => document.querySelectorAll("#chat-log .chat-row").length);
  if (rows !== messages) throw new Error(`${rows} rows shown for ${messages} messages`);
  const worst = (list, key) => Math.max(...list.map((t) => t[key]));
  console.log(
    `chat of ${messages} messages: first frame ${ms(restore.first)}, all rows ${ms(restore.all)}, longest task ${ms(restore.longest)}; ` +
      `terminal toggle ${ms(worst(toggles, "first"))} (longest task ${ms(worst(toggles, "longest"))}); ` +
      `switch away ${ms(away.all)}, back ${ms(back.first)}, all rows back ${ms(back.all)} (longest task ${ms(Math.max(away.longest, back.longest))})   (load ${load()})`,
  );
  await p.close();
}

const median = (list) => {
  const sorted = [...list].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

// A chat of `messages` restored in a fresh page: answers the page and the time until all rows.
async function restoreOnce(s, messages) {
  const p = await chatPage(s, { replies: { agent_history: { hold: true }, pty_spawn: { value: 7 } } });
  await p.page.evaluate((h) => (window.__history = h), longHistory(messages / 4));
  const t = await timed(p, `() => __fakeBridge.resolveHeld("agent_history", window.__history)`, firstShown);
  return { p, all: t.all };
}

// The page as drawn, without its scripts: the long chat's rows, blocks and styles, and the terminal
// attached with its rows.
const staticCopy = () => {
  const copy = document.documentElement.cloneNode(true);
  for (const script of copy.querySelectorAll("script")) script.remove();
  return "<!doctype html>" + copy.outerHTML;
};

// Asked for after the toggle's own: the time from the toggle until the frame's animation callbacks had run.
const callbacksDone = "requestAnimationFrame(() => (window.__callbacksMs = performance.now() - t));";

const toggleStatic = `() => {
  document.getElementById("terminal-drawer").hidden = !document.getElementById("terminal-drawer").hidden;
  document.getElementById("toggle-terminal").classList.toggle("active");
}`;

// Puts the chat log at its end, as the live page keeps it.
const logToEnd = `const log = document.getElementById("chat-log"); log.scrollTop = log.scrollHeight;`;

// A short rest after a page is drawn: the toggles are timed on a page that has settled.
const rest = (p) => p.page.evaluate(() => new Promise((r) => setTimeout(r, 300)));

async function figures(s, rounds) {
  const [small, large] = smoke ? [100, 400] : [1600, 6400];
  const all = { [small]: [], [large]: [] };
  const toggles = { ours: [], copy: [] };
  for (let r = 0; r < rounds; r++) {
    for (const n of r % 2 ? [large, small] : [small, large]) {
      const { p, all: t } = await restoreOnce(s, n);
      all[n].push(t);
      if (n === large) {
        await rest(p);
        const first = await timed(p, `() => document.getElementById("toggle-terminal").click()`);
        toggles.ours.push(first.first);
        await timed(p, `() => document.getElementById("toggle-terminal").click()`);
        const html = await p.page.evaluate(`(${staticCopy})()`);
        await p.close();
        // The copy is served from the page's own address, so that its style sheet and fonts load.
        const q = await s.open({});
        await q.context.route("**/static-copy.html", (route) => route.fulfill({ body: html, contentType: "text/html" }));
        await q.page.goto(s.url + "static-copy.html");
        await q.page.evaluate(async () => {
          await document.fonts.ready;
          const log = document.getElementById("chat-log");
          log.scrollTop = log.scrollHeight;
        });
        await rest(q);
        toggles.copy.push((await timed(q, toggleStatic)).first);
        await q.close();
      } else {
        await p.close();
      }
    }
    console.log(
      `round ${r + 1}: all rows of ${small} messages ${ms(all[small][r])}, of ${large} ${ms(all[large][r])}; ` +
        `first terminal toggle ${ms(toggles.ours[r])}, on the static copy ${ms(toggles.copy[r])}   (load ${load()})`,
    );
  }
  const a = median(all[small]), b = median(all[large]);
  const o = median(toggles.ours), c = median(toggles.copy);
  console.log(`median all rows: ${small} messages ${ms(a)}, ${large} messages ${ms(b)}, ratio ${(b / a).toFixed(2)} (goal <= 4)`);
  console.log(`median first terminal toggle in ${large} messages: ${ms(o)}, static copy ${ms(c)}, ratio ${(o / c).toFixed(2)} (goal <= 1.2 and < 100 ms)`);
  console.log(`load at the end: ${load()}`);
}

// The page in WebKitGTK: served with the fake bridge inlined before its scripts, driven through
// WebKitWebDriver in the bare window (a window with one web view and no bridge of the program's).
async function webkitToggle(messages, rounds) {
  const dist = mkdtempSync(join(tmpdir(), "vornix-bench-page-"));
  const replies = {
    runtime_prepare: { value: RUNTIME },
    workspace_open: { value: INFO },
    agent_send: { value: "started" },
    team_state: { value: SOLO_VIEW },
    agent_history: { hold: true },
    pty_spawn: { value: 7 },
  };
  const contract = loadContract();
  await buildTestPage(dist);
  const index = readFileSync(join(dist, "index.html"), "utf8");
  const bridge = `<script>(${installFakeBridge})(${JSON.stringify({ replies, version: contract.version, contract })});</script>`;
  writeFileSync(join(dist, "bridged.html"), index.replace("<head>", "<head>" + bridge));
  writeFileSync(join(dist, "history.json"), JSON.stringify(longHistory(messages / 4)));
  const server = await serveDir(dist);
  const bare = join(dirname(contractPath()), "bench", "bench_rest_beside_bare");
  const win = await startWindow({ binary: bare, args: ["--bare", server.url + "bridged.html", join(dist, "webview")] });
  // timed() runs in the page as it is; the driver's script answers when its promise settles.
  const timedIn = (start, done = "() => true") =>
    win.executeAsync(
      `const answer = arguments[arguments.length - 1];` +
        `(${timed})({ page: { evaluate: (f, a) => f(a) } }, ${JSON.stringify(start)}, ${JSON.stringify(done)}).then(answer);`,
    );
  const rest = () => win.executeAsync(`setTimeout(arguments[arguments.length - 1], 300);`);
  const ours = [], copies = [], ends = [];
  try {
    for (let r = 0; r < rounds; r++) {
      await win.execute(`location.href = ${JSON.stringify(server.url + "bridged.html")}`);
      await win.waitFor("return document.readyState === 'complete' && !!window.__page", { timeout: 60_000 });
      await win.execute(`__fakeBridge.emit("project-opened", ${JSON.stringify(PROJECT)})`);
      await win.waitFor(`return !document.getElementById("workspace-open").hidden && __fakeBridge.calls().some((c) => c.name === "agent_history")`, { timeout: 60_000 });
      await win.executeAsync(`const answer = arguments[arguments.length - 1]; fetch("history.json").then((r) => r.json()).then((h) => answer((window.__history = h).length));`);
      // The restore outlasts the driver's script time: started here, polled until all rows are in.
      await win.execute(`window.__t0 = performance.now(); __fakeBridge.resolveHeld("agent_history", window.__history);`);
      const all = await win.waitFor(`return (${firstShown})() && document.querySelectorAll("#chat-log .chat-row").length === ${messages} && performance.now() - window.__t0`, { timeout: 600_000 });
      await rest();
      await win.execute(
        `window.__focusMs = []; const focus = HTMLTextAreaElement.prototype.focus;` +
          `HTMLTextAreaElement.prototype.focus = function (...a) { const t = performance.now(); focus.apply(this, a); window.__focusMs.push(performance.now() - t); };`,
      );
      const toggle = await timedIn(`() => { const t = performance.now(); document.getElementById("toggle-terminal").click(); window.__clickMs = performance.now() - t; ${callbacksDone} }`);
      const parts = await win.execute(`return { callbacks: window.__callbacksMs, click: window.__clickMs, focus: window.__focusMs[0] ?? null, on: document.activeElement?.className };`);
      if (parts.on !== "xterm-helper-textarea") throw new Error(`the terminal did not get the focus (${parts.on})`);
      await timedIn(`() => document.getElementById("toggle-terminal").click()`);
      writeFileSync(join(dist, "static-copy.html"), await win.execute(`return (${staticCopy})();`));
      await win.execute(`location.href = ${JSON.stringify(server.url + "static-copy.html")}`);
      await win.waitFor("return document.readyState === 'complete' && location.pathname.endsWith('static-copy.html')", { timeout: 60_000 });
      await win.executeAsync(
        `const answer = arguments[arguments.length - 1];` +
          `document.fonts.ready.then(() => { ${logToEnd} answer(); });`,
      );
      await rest();
      const copy = await timedIn(`() => { const t = performance.now(); (${toggleStatic})(); ${callbacksDone} }`);
      const copyCallbacks = await win.execute(`return window.__callbacksMs;`);
      // The same toggle closed again, then opened with the log put back at its end, as the live page does.
      await timedIn(toggleStatic);
      await win.execute(logToEnd);
      await rest();
      const atEnd = await timedIn(`() => { (${toggleStatic})(); ${logToEnd} }`);
      ours.push(toggle.first);
      copies.push(copy.first);
      ends.push(atEnd.first);
      console.log(
        `webkit round ${r + 1}: all rows of ${messages} messages ${ms(all)}; first terminal toggle ${ms(toggle.first)} (the click ${ms(parts.click)}, focus() ${ms(parts.focus)}, animation callbacks done ${ms(parts.callbacks)}), ` +
          `on the static copy ${ms(copy.first)} (animation callbacks done ${ms(copyCallbacks)}), with the log put at its end ${ms(atEnd.first)}   (load ${load()})`,
      );
    }
  } finally {
    await win.close();
    await server.close();
    rmSync(dist, { recursive: true, force: true });
  }
  const o = median(ours), c = median(copies), e = median(ends);
  console.log(`webkit median first terminal toggle in ${messages} messages: ${ms(o)}, static copy ${ms(c)}, ratio ${(o / c).toFixed(2)} (goal <= 1.2 and < 100 ms)`);
  console.log(`webkit median toggle of the static copy that puts the log at its end: ${ms(e)}; the first toggle against it ${(o / e).toFixed(2)}`);
}

if (runs("webkit")) await webkitToggle(sizesAsked[0] || 6400, Number(process.env.VORNIX_BENCH_ROUNDS) || 3);
if (["stream", "reply", "chat", "figures"].some(runs)) {
  const s = await pageSession();
  try {
    if (runs("stream")) await streamed(s);
    if (runs("reply")) await restoredReply(s);
    if (runs("chat")) for (const n of CHATS) await longChat(s, n);
    if (runs("figures")) await figures(s, smoke ? 1 : Number(process.env.VORNIX_BENCH_ROUNDS) || 5);
  } finally {
    await s.close();
  }
}
