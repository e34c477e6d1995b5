import { test } from "node:test";
import assert from "node:assert/strict";
import { noticeClears, updateNoticeText } from "../src/update-text.js";

test("notice texts of manual reports and which of them clear", () => {
  const cases = [
    ["checking", null, null, "업데이트 확인 중…", false],
    ["uptodate", "0.2.15", null, "최신 버전이에요 (v0.2.15)", true],
    ["downloading", "0.2.16", null, 'v0.2.16 받는 중… 받으면 "다시 시작" 버튼이 나와요', false],
    ["failed", null, "boom", "업데이트 확인 실패: boom", true],
    ["failed", null, null, "업데이트 확인 실패: ", true],
    ["other", null, "x", "업데이트 확인 실패: x", true],
  ];
  for (const [status, version, message, text, clears] of cases) {
    assert.equal(updateNoticeText(status, version, message), text, status);
    assert.equal(noticeClears(status), clears, status);
  }
});
