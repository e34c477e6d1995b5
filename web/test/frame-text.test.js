import { test } from "node:test";
import assert from "node:assert/strict";
import { chipText, downloadNotice, noticeIsError, projectLabel, runtimeTooltip } from "../src/frame-text.js";

test("project labels fall back to ids and name the start page", () => {
  const cases = [
    [null, "(start page)"],
    [{ id: "p1", name: "", activity: null }, "p1"],
    [{ id: "p1", name: "정원", activity: null }, "정원"],
    [{ id: "p1", name: "정원", activity: { id: "a1", name: "" } }, "정원 › a1"],
    [{ id: "p1", name: "", activity: { id: "a1", name: "꽃 지도" } }, "p1 › 꽃 지도"],
  ];
  for (const [project, want] of cases) assert.equal(projectLabel(project), want, JSON.stringify(project));
});

test("chip text stands in for empty names", () => {
  assert.equal(chipText({ projectName: "", activityName: "" }), "프로젝트 › 활동");
  assert.equal(chipText({ projectName: "정원", activityName: "꽃 지도" }), "정원 › 꽃 지도");
});

test("only runtime progress and healthy downloads are not red", () => {
  const cases = [
    ["runtime-busy", "실행 환경 준비 중…", false],
    ["runtime", "실행 환경 준비 실패: x", true],
    ["download", "내려받는 중 · a.pdf", false],
    ["download", "다운로드 폴더에 저장했어요", false],
    ["download", "내려받지 못했어요", true],
    ["link", "링크를 열 수 없어요 (x)", true],
    ["server", "https://a.example에 연결할 수 없어요", true],
    ["update", "업데이트 확인 실패: x", true],
  ];
  for (const [kind, text, err] of cases) assert.equal(noticeIsError(kind, text), err, `${kind}: ${text}`);
});

test("download texts and which of them clear themselves", () => {
  const cases = [
    ["started", "a.pdf", "내려받는 중 · a.pdf", false],
    ["done", "a.pdf", "다운로드 폴더에 저장했어요 · a.pdf", true],
    ["failed", "", "내려받지 못했어요", true],
    ["odd", "b", "내려받지 못했어요 · b", true],
  ];
  for (const [state, name, text, clears] of cases) assert.deepEqual(downloadNotice(state, name), { text, clears });
});

test("runtime tooltip adds the first-run time only when something was unpacked", () => {
  const manifest = { python: "3.11.2", node: "24.1.0", uv: "0.1" };
  assert.equal(runtimeTooltip({ manifest, unpack_seconds: 0 }), "Python 3.11.2 · Node 24.1.0 · uv 0.1");
  assert.equal(runtimeTooltip({ manifest, unpack_seconds: null }), "Python 3.11.2 · Node 24.1.0 · uv 0.1");
  assert.equal(
    runtimeTooltip({ manifest, unpack_seconds: 12.345 }),
    "Python 3.11.2 · Node 24.1.0 · uv 0.1 · 첫 실행 준비 12.3초",
  );
});
