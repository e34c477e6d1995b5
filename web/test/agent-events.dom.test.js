// The chat's reader of the "agent" event against the program's list of its kinds and members (the
// page contract): for each kind, the chat reads only members that the program sends with it, so a
// member renamed on one side fails here.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { loadContract } from "./harness/contract.js";
import { pageSession } from "./harness/page.js";
import { chatPage, startRun } from "./harness/chat-page.js";

const contract = loadContract();

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

// Feeds the run `id` one event of each kind in `kinds`, with a value of each member's type, and
// answers the members the chat read of each (beside "id" and "kind").
function feedWatched(p, id, kinds) {
  const events = kinds.map((kind) => contract.agentEvents.find((e) => e.kind === kind));
  return p.page.evaluate(
    ({ id, events }) => {
      const samples = { string: "x", boolean: true, unsigned: 1, array: [] };
      const reads = {};
      for (const { kind, fields } of events) {
        const read = new Set();
        const event = { id, kind };
        for (const [name, type] of Object.entries(fields)) event[name] = samples[type];
        const watched = new Proxy(event, {
          get: (t, k, r) => (typeof k === "string" && read.add(k), Reflect.get(t, k, r)),
        });
        __page["chat-send"].onAgentEvent(watched);
        reads[kind] = [...read].filter((k) => k !== "id" && k !== "kind");
      }
      return reads;
    },
    { id, events },
  );
}

test("the chat reads of each agent event kind only the members the program sends with it", async () => {
  const p = await chatPage(s);
  const kinds = contract.agentEvents.map((e) => e.kind);
  const ends = ["done", "error"];
  assert.ok(ends.every((k) => kinds.includes(k)), "the contract lists the ends of a run");
  // One run with every kind but the ends, closed by "done"; another closed by "error".
  const reads = await feedWatched(p, await startRun(p), [...kinds.filter((k) => !ends.includes(k)), "done"]);
  Object.assign(reads, await feedWatched(p, await startRun(p, "하나 더"), ["error"]));
  let members = 0;
  for (const { kind, fields } of contract.agentEvents) {
    for (const name of reads[kind]) assert.ok(Object.hasOwn(fields, name), `${kind}: the program sends no ${name}`);
    members += reads[kind].length;
  }
  // The watch saw the chat read: the tool rows, the question, the changes and the error at least.
  assert.ok(members >= 10, `only ${members} members read`);
  await p.close();
});
