import { test } from "node:test";
import assert from "node:assert/strict";

test("invoke goes through the injected bridge and rejects with its error text", async () => {
  const calls = [];
  globalThis.__VORNIX__ = {
    invoke: (name, args) => {
      calls.push([name, args]);
      return name === "bad" ? Promise.reject("Command bad not found") : Promise.resolve({ ok: 1 });
    },
    listen: () => () => {},
  };
  const { invoke } = await import("../src/bridge.js");
  assert.deepEqual(await invoke("go_home"), { ok: 1 });
  await assert.rejects(invoke("bad", { a: 1 }), (e) => e === "Command bad not found");
  assert.deepEqual(calls, [["go_home", {}], ["bad", { a: 1 }]]);
});
