import { test } from "node:test";
import assert from "node:assert/strict";
import {
  keepEarlyOutput,
  storedChatMode,
  takeEarlyOutput,
  terminalFailedLine,
  terminalPathLine,
  TERMINAL_ENDED_LINE,
} from "../src/workspace-text.js";

test("path line and stored chat modes", () => {
  const info = { dir: "/w/p1/a1", runtime: { manifest: { python: "3.11.2", node: "24.1.0" } } };
  assert.equal(terminalPathLine(info), "/w/p1/a1 · Python 3.11.2 · Node 24.1.0");
  for (const [stored, want] of [["plan", "plan"], ["off", "off"], ["build", "build"], [null, "build"], ["PLAN", "build"]]) {
    assert.equal(storedChatMode(stored), want, String(stored));
  }
});

test("early output keeps the first 500 and hands out one id in order", () => {
  const list = [];
  for (let i = 0; i < 600; i++) keepEarlyOutput(list, { id: i % 2 ? 9 : 3, data: String(i) });
  assert.equal(list.length, 500);
  const mine = takeEarlyOutput(list, 3);
  assert.equal(mine.length, 250);
  assert.deepEqual(mine.slice(0, 3).map((p) => p.data), ["0", "2", "4"]);
  assert.equal(list.length, 250);
  assert.deepEqual(list.slice(0, 2).map((p) => p.data), ["1", "3"]);
  // Room again once taken out.
  keepEarlyOutput(list, { id: 1, data: "x" });
  assert.equal(list.length, 251);
});

test("end and failure lines", () => {
  assert.equal(TERMINAL_ENDED_LINE, "\r\n\x1b[90m[터미널이 종료되었습니다 · Terminal을 다시 열면 새로 시작해요]\x1b[0m\r\n");
  assert.equal(terminalFailedLine("작업 폴더가 아니에요"), "\r\n\x1b[31m터미널을 시작하지 못했어요: 작업 폴더가 아니에요\x1b[0m\r\n");
});
