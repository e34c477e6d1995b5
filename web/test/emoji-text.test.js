import { test } from "node:test";
import assert from "node:assert/strict";
import { shownPiece, shownText, showFieldText } from "../src/emoji-text.js";

test("text is shown without the emoji selectors after characters shown as emoji", () => {
  const cases = [
    // [text, shown]
    ["echo \u{1F601}\uFE0F 10", "echo \u{1F601} 10"],
    ["\u2705\uFE0F\uFE0F\u{1F680}\uFE0F", "\u2705\u{1F680}"],
    // after a character shown as text, alone, or in a sequence that needs it, the selector is kept
    ["\u2764\uFE0F 1\uFE0F\u20E3 \u{1F3F3}\uFE0F\u200D\u{1F308} \uFE0F", "\u2764\uFE0F 1\uFE0F\u20E3 \u{1F3F3}\uFE0F\u200D\u{1F308} \uFE0F"],
    ["\u{1F44D}\u{1F3FD} 가", "\u{1F44D}\u{1F3FD} 가"],
  ];
  for (const [text, shown] of cases) assert.equal(shownText(text), shown, JSON.stringify(text));
  assert.equal(shownText(undefined), undefined);
  assert.equal(shownText(7), 7);
});

test("a stream in pieces loses the selector of the last piece's emoji", () => {
  const cases = [
    // [piece, after an emoji, shown, ends with an emoji]
    ["\uFE0F x", true, " x", false],
    ["\uFE0F x", false, "\uFE0F x", false],
    ["\uFE0F", true, "", true],
    ["", false, "", false],
    ["a\u{1F601}\uFE0F", false, "a\u{1F601}", true],
    ["\u{1F600}\r\n", false, "\u{1F600}\r\n", false],
    ["\uAC00", true, "\uAC00", false],
  ];
  for (const [piece, after, text, afterEmoji] of cases) {
    assert.deepEqual(shownPiece(piece, after), { text, afterEmoji }, JSON.stringify(piece));
  }
});

test("a text field loses the selectors as they come and keeps its caret", () => {
  const field = (value, caret) => ({
    value,
    selectionEnd: caret,
    setSelectionRange(start, end) {
      this.selectionStart = start;
      this.selectionEnd = end;
    },
  });
  const picked = field("가\u{1F601}\uFE0F 나\u2705\uFE0F", 5);
  showFieldText(picked);
  assert.equal(picked.value, "가\u{1F601} 나\u2705");
  assert.equal(picked.selectionEnd, 4);
  // Nothing to take: the field is left alone, its caret too.
  const plain = field("가\u2764\uFE0F", 1);
  showFieldText(plain);
  assert.deepEqual([plain.value, plain.selectionEnd, plain.selectionStart], ["가\u2764\uFE0F", 1, undefined]);
});

test("the page's emoji face takes emoji only, and the common ones", async () => {
  const { readFileSync } = await import("node:fs");
  const css = readFileSync(new URL("../src/styles/main.css", import.meta.url), "utf8");
  const face = /font-family: "Page Emoji";[^}]*unicode-range:([^;]+);/.exec(css);
  assert.ok(face, "no emoji face in main.css");
  const ranges = face[1].split(",").map((r) => {
    const [from, to] = r.trim().slice(2).split("-").map((h) => parseInt(h, 16));
    return [from, to ?? from];
  });
  const inFace = (c) => ranges.some(([from, to]) => c >= from && c <= to);
  for (const [from, to] of ranges) {
    for (let c = from; c <= to; c++) {
      assert.ok(c === 0xfe0f || /\p{Emoji_Presentation}/u.test(String.fromCodePoint(c)), c.toString(16));
    }
  }
  for (const c of [0x1f600, 0x1f601, 0x2705, 0x1f680, 0x1f1f0, 0x1f3fd, 0x2b50, 0xfe0f]) assert.ok(inFace(c), c.toString(16));
  for (const c of [0x41, 0xac00, 0x2764, 0x2713, 0x263a, 0x20e3, 0x200d]) assert.ok(!inFace(c), c.toString(16));
});
