// The page against the program's contract: the fake bridge refuses what the dispatcher refuses,
// every command call and event listener in the page's sources names what the contract has, the
// chat labels the tools the program's tool records give a label key, and the page tells apart only
// the agent event's kinds the program sends.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { loadContract } from "./harness/contract.js";
import { installFakeBridge } from "./harness/fake-bridge.js";
import { CHECK_ROWS, TOOL_LABELS } from "../src/chat-text.js";
import { questionNoticeText } from "../src/team-text.js";

const contract = loadContract();
const srcDir = join(dirname(fileURLToPath(import.meta.url)), "..", "src");

function fakeBridge() {
  installFakeBridge({ replies: { pty_kill: { value: "ok" } }, contract });
  return globalThis.__VORNIX__;
}

test("the fake bridge rejects with the dispatcher's own texts", async () => {
  const bridge = fakeBridge();
  const cases = [
    ["pty_kil", { id: 1 }, "Command pty_kil not found"],
    ["pty_kill", {}, "invalid args `id` for command `pty_kill`: command pty_kill missing required key id"],
    ["pty_kill", { Id: 1 }, "invalid args `id` for command `pty_kill`: command pty_kill missing required key id"],
    ["pty_kill", { id: undefined }, "invalid args `id` for command `pty_kill`: command pty_kill missing required key id"],
    ["pty_kill", { id: "1" }, 'invalid args `id` for command `pty_kill`: invalid type: string "1", expected u32'],
    ["pty_kill", { id: -1 }, "invalid args `id` for command `pty_kill`: invalid value: integer `-1`, expected u32"],
    ["pty_kill", { id: 1.5 }, "invalid args `id` for command `pty_kill`: invalid type: floating point `1.5`, expected u32"],
    ["pty_resize", { id: 1, cols: 65536, rows: 1 }, "invalid args `cols` for command `pty_resize`: invalid value: integer `65536`, expected u16"],
    ["links_add", { dir: "d", paths: ["a", 1] }, "invalid args `paths` for command `links_add`: invalid type: integer `1`, expected a string"],
    ["team_takeover", { activityId: "a", force: "yes" }, 'invalid args `force` for command `team_takeover`: invalid type: string "yes", expected a boolean'],
    ["set_view", { view: null }, "invalid args `view` for command `set_view`: invalid type: null, expected a string"],
  ];
  for (const [name, args, text] of cases) await assert.rejects(bridge.invoke(name, args), (e) => e === text, name);
  // Optional keys may be missing or null; extra keys are ignored.
  assert.equal(await bridge.invoke("pty_kill", { id: 7, extra: [1] }), "ok");
  assert.equal(await bridge.invoke("agent_capture_done", { token: "t", image: null }), null);
  assert.throws(() => bridge.listen("pty_output", () => {}), /emits no event pty_output/);
  assert.equal(typeof bridge.listen("pty-output", () => {}), "function");
});

// invoke("name", { key: value, shorthand }) and listen("event", ...) as the page writes them.
function callSites(source) {
  const calls = [];
  for (const m of source.matchAll(/\binvoke\(\s*"([^"]*)"\s*(?:,\s*\{([^{}]*)\})?/g)) {
    const keys = (m[2] || "")
      .split(",")
      .map((part) => part.split(":")[0].trim())
      .filter(Boolean);
    calls.push({ name: m[1], keys });
  }
  const events = [...source.matchAll(/\blisten\(\s*"([^"]*)"/g)].map((m) => m[1]);
  return { calls, events };
}

test("every command the page calls and every event it listens to is in the contract", () => {
  let seen = 0;
  for (const file of readdirSync(srcDir).filter((f) => f.endsWith(".js"))) {
    const { calls, events } = callSites(readFileSync(join(srcDir, file), "utf8"));
    for (const { name, keys } of calls) {
      seen++;
      const command = contract.commands.find((c) => c.name === name);
      assert.ok(command, `${file}: no command ${name}`);
      const pageKeys = command.args.filter((a) => a.kind !== "state");
      for (const key of keys) assert.ok(pageKeys.some((a) => a.key === key), `${file}: ${name} has no key ${key}`);
      for (const a of pageKeys)
        if (!a.kind.startsWith("optional_")) assert.ok(keys.includes(a.key), `${file}: ${name} misses ${a.key}`);
    }
    for (const e of events) assert.ok(contract.events.includes(e), `${file}: the program emits no event ${e}`);
  }
  assert.ok(seen > 5, "the scan found the page's calls");
});

test("the chat's tool labels are the ones the tool records name", () => {
  assert.ok(contract.tools.length > 5, "the contract lists the tools");
  const keys = contract.tools.filter((t) => t.label !== null).map((t) => t.label);
  for (const tool of contract.tools) {
    // The page finds a label by the tool's name.
    if (tool.label !== null) assert.equal(tool.label, tool.name, `${tool.name}: its label key is its name`);
    else assert.ok(!Object.hasOwn(TOOL_LABELS, tool.name), `${tool.name}: labelled on the page, not in its record`);
  }
  for (const key of keys) assert.equal(typeof TOOL_LABELS[key], "function", `no label on the page for ${key}`);
  for (const key of Object.keys(TOOL_LABELS))
    assert.ok(keys.includes(key) || CHECK_ROWS.includes(key), `the page labels ${key}, which no tool's record names`);
});

// The kinds the page tells apart: comparisons of an event's kind in the files that read the run's
// events, the switch of applyRunEvent and the set of a run's step kinds.
function kindsNamed(file) {
  const source = readFileSync(join(srcDir, file), "utf8");
  const kinds = [...source.matchAll(/(?:(?<![\w.])kind|\bevent\.kind)\s*[!=]==\s*"([^"]*)"/g)].map((m) => m[1]);
  if (file === "chat-send.js") {
    kinds.push(...[...source.matchAll(/\bcase\s+"([^"]*)"\s*:/g)].map((m) => m[1]));
    const steps = source.match(/RUN_STEP_KINDS = new Set\(\[([^\]]*)\]\)/);
    assert.ok(steps, "chat-send.js: RUN_STEP_KINDS");
    kinds.push(...[...steps[1].matchAll(/"([^"]*)"/g)].map((m) => m[1]));
  }
  return kinds;
}

test("every kind of the agent event the page tells apart is one the program sends", () => {
  const sent = contract.agentEvents.map((e) => e.kind);
  assert.ok(sent.includes("tool-result") && sent.includes("done"), "the contract lists the agent event's kinds");
  let seen = 0;
  for (const file of ["chat-send.js", "order-list.js"])
    for (const kind of kindsNamed(file)) {
      seen++;
      assert.ok(sent.includes(kind), `${file}: the program sends no agent event of kind ${kind}`);
    }
  assert.ok(seen > 10, "the scan found the page's kinds");
});

// An event of `kind` with a value of each member's type that notes which members are read.
function watchedAgentEvent(kind, id = 1) {
  const samples = { string: "x", boolean: true, unsigned: 1, array: [] };
  const { fields } = contract.agentEvents.find((e) => e.kind === kind);
  const event = { id, kind, ...Object.fromEntries(Object.entries(fields).map(([k, t]) => [k, samples[t]])) };
  const read = new Set();
  const proxy = new Proxy(event, { get: (t, k, r) => (typeof k === "string" && read.add(k), Reflect.get(t, k, r)) });
  return { event: proxy, read };
}

test("the team's question notice reads only what a question event carries", () => {
  const { event, read } = watchedAgentEvent("question");
  questionNoticeText(event);
  const fields = Object.keys(contract.agentEvents.find((e) => e.kind === "question").fields);
  for (const key of read) assert.ok(fields.includes(key), `a question event has no member ${key}`);
  assert.ok(read.size > 0);
});
