// The update button and the version label's check, in chromium against the fake bridge and clock.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const holdRuntime = { runtime_prepare: { hold: true } };
const report = (status, version = null, message = null, manual = true) => ({ status, version, message, manual });
const READY_TITLE =
  "Vornix 0.2.16이 준비됐어요. 다시 시작하면 적용돼요 (작업 폴더는 그대로예요). 그냥 두면 앱을 닫을 때 적용돼요.";

async function status(p) {
  return p.page.evaluate(() => {
    const el = document.getElementById("status");
    return { kind: el.dataset.kind ?? null, text: el.textContent, shown: !el.hidden, err: el.classList.contains("err") };
  });
}
const disabled = (p, sel) => p.page.locator(sel).evaluate((e) => e.disabled);

test("a manual check with an update pending: checking, then the button", async () => {
  const p = await s.open({ replies: { ...holdRuntime, update_check: { hold: true } }, clock: true });
  await p.page.click("#version");
  await p.waitForCall("update_check");
  await p.emit("update-state", report("checking"));
  assert.deepEqual(await status(p), { kind: "update", text: "업데이트 확인 중…", shown: true, err: true });
  assert.equal(await disabled(p, "#version"), true);
  // While the label is disabled a click does nothing.
  await p.page.locator("#version").evaluate((e) => e.click());
  await p.settle();
  assert.equal((await p.callsTo("update_check")).length, 1);

  await p.emit("update-state", report("ready", "0.2.16"));
  assert.equal((await status(p)).shown, false);
  assert.equal(await disabled(p, "#version"), false);
  assert.equal(await p.visible("#update"), true);
  assert.equal(await p.text("#update"), "v0.2.16 업데이트 · 다시 시작");
  assert.equal(await p.attr("#update", "title"), READY_TITLE);
  assert.equal(await p.page.locator("#update > svg.icon").count(), 1);
  const box = await p.page.locator("#update").boundingBox();
  assert.equal(box.height, 26);
  await p.resolveHeld("update_check", null);
  await p.settle();
  assert.equal((await status(p)).shown, false);  // a successful answer changes nothing
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("scheduled reports change the label and the button, never the notice text", async () => {
  const p = await s.open({ replies: holdRuntime, clock: true });
  const before = await status(p);
  await p.emit("update-state", report("downloading", "0.2.16", null, false));
  assert.equal(await disabled(p, "#version"), true);
  assert.equal(await p.visible("#update"), false);
  assert.deepEqual(await status(p), before);
  await p.emit("update-state", report("ready", "0.2.16", null, false));
  assert.equal(await p.visible("#update"), true);
  assert.deepEqual(await status(p), before);  // "ready" clears only an "update" notice
  await p.emit("update-state", report("failed", null, "x", false));
  assert.equal(await p.visible("#update"), false);
  assert.deepEqual(await status(p), before);
  await p.close();
});

test("manual texts, and their clearing after 6 seconds", async () => {
  const p = await s.open({ replies: holdRuntime, clock: true });
  const cases = [
    [report("uptodate", "0.2.15"), "최신 버전이에요 (v0.2.15)", true],
    [report("downloading", "0.2.16"), 'v0.2.16 받는 중… 받으면 "다시 시작" 버튼이 나와요', false],
    [report("failed", null, "update manifest: boom"), "업데이트 확인 실패: update manifest: boom", true],
    [report("failed"), "업데이트 확인 실패: ", true],
    [report("strange", "1.0.0", "m"), "업데이트 확인 실패: m", true],
  ];
  for (const [r, text, clears] of cases) {
    await p.emit("update-state", r);
    assert.equal((await status(p)).text, text, r.status);
    await p.clock.runFor(5999);
    assert.equal((await status(p)).shown, true, r.status);
    await p.clock.runFor(1);
    assert.equal((await status(p)).shown, !clears, r.status);
  }

  // A scheduled report within the 6 seconds cancels the clearing: the manual text stays.
  await p.emit("update-state", report("uptodate", "0.2.15"));
  await p.clock.runFor(3000);
  await p.emit("update-state", report("uptodate", "0.2.15", null, false));
  await p.clock.runFor(10000);
  assert.equal((await status(p)).text, "최신 버전이에요 (v0.2.15)");

  // The clearing leaves another kind's notice alone.
  await p.emit("update-state", report("uptodate", "0.2.15"));
  await p.page.evaluate(() => __page.frame.notice("runtime", "실행 환경 준비 실패: x"));
  await p.clock.runFor(6000);
  assert.deepEqual(await status(p), { kind: "runtime", text: "실행 환경 준비 실패: x", shown: true, err: true });
  await p.close();
});

test("a refused check stays; the button installs once and a failed install hides it", async () => {
  const p = await s.open({
    replies: { ...holdRuntime, update_check: { error: "개발 빌드는 업데이트를 확인하지 않아요" }, update_install: { hold: true } },
    clock: true,
  });
  await p.page.click("#version");
  await p.page.waitForFunction(() => document.getElementById("status").dataset.kind === "update");
  await p.clock.runFor(60000);
  assert.equal((await status(p)).text, "업데이트 확인 실패: 개발 빌드는 업데이트를 확인하지 않아요");

  await p.emit("update-state", report("ready", "0.2.16", null, false));
  await p.page.locator("#update").evaluate((b) => {
    b.click();
    b.click();
  });
  await p.waitForCall("update_install");
  await p.settle();
  assert.equal((await p.callsTo("update_install")).length, 1);
  assert.equal(await disabled(p, "#update"), true);
  assert.equal(await p.text("#update"), "설치 중…");
  await p.rejectHeld("update_install", "update install: disk full");
  await p.page.waitForFunction(() => document.getElementById("update").hidden);
  assert.equal((await status(p)).text, "업데이트 실패: update install: disk full");
  await p.close();
});

test("versions and messages are drawn as text", async () => {
  const p = await s.open({ replies: holdRuntime, clock: true });
  const evil = "<img src=x onerror=alert(1)>";
  await p.emit("update-state", report("ready", evil, null, false));
  assert.equal(await p.text("#update"), `v${evil} 업데이트 · 다시 시작`);
  await p.emit("update-state", report("failed", null, evil));
  assert.equal((await status(p)).text, "업데이트 확인 실패: " + evil);
  assert.equal(await p.page.locator("header img:not(#brand-logo)").count(), 0);
  assert.deepEqual(p.errors, []);
  await p.close();
});
