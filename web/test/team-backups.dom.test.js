// The backups panel of the team view, in chromium against the fake bridge.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const entry = (i) => ({ name: String(1700000000000 + i), atMs: 1700000000000 + i * 60000, message: "m", files: i });

// A page with a follower note of the test's own (the page's team note stays hidden outside team
// mode) and an open activity record; the panel opened once.
async function opened(replies) {
  const p = await s.open({ replies });
  await p.page.evaluate(() => {
    const note = document.createElement("div");
    note.id = "test-note";
    document.body.append(note);
    globalThis.__ws = { info: { key: "a1", dir: "/home/s/Vornix/workspace/p1/a1" }, sendError: null };
    globalThis.__redraws = 0;
    globalThis.__team = { note, redraw: () => globalThis.__redraws++ };
  });
  await open(p);
  return p;
}
const open = (p) => p.page.evaluate(() => __page["team-backups"].open_backups_panel(__ws, __team).then(() => null));
const rows = (p) => p.page.locator("#test-note .team-backups .team-backup-row");
const state = (p) => p.page.evaluate(() => ({ sendError: __ws.sendError, redraws: __redraws }));

describe("backups panel", () => {
  test("counts every backup, shows 20 rows and exports one", async () => {
    const list = Array.from({ length: 23 }, (_, i) => entry(23 - i));
    const p = await opened({ team_backups: { value: list }, team_backup_export: { value: "/home/s/Vornix/backups/a1/x" } });
    assert.deepEqual(await p.callsTo("team_backups"), [{ dir: "/home/s/Vornix/workspace/p1/a1" }]);
    assert.equal(
      await p.text("#test-note .team-backups .team-note-text"),
      "동기화 전에 저장해 둔 내 수정본 23개예요. 꺼내면 ~/Vornix/backups 아래 폴더가 열려요.",
    );
    assert.equal(await rows(p).count(), 20);
    const first = await rows(p).first().locator("span").first().textContent();
    assert.match(first, /월.* · 파일 23개$/);
    const exportButton = rows(p).nth(1).locator("button");
    assert.equal(await exportButton.textContent(), "폴더로 꺼내기");
    assert.equal(await exportButton.getAttribute("title"), "이 백업이 바꾼 파일들을 ~/Vornix/backups 아래 폴더에 써요");

    await exportButton.click();
    await p.waitForCall("log_ui_event");
    assert.deepEqual(await p.callsTo("team_backup_export"), [
      { dir: "/home/s/Vornix/workspace/p1/a1", activityId: "a1", name: list[1].name },
    ]);
    assert.deepEqual(await p.logged(), [`backup-export ${list[1].name} → /home/s/Vornix/backups/a1/x`]);

    // Opening again replaces the panel; the close button removes it.
    await open(p);
    assert.equal(await p.page.locator("#test-note .team-backups").count(), 1);
    await p.page.locator("#test-note .team-backups > button").click();
    assert.equal(await p.page.locator("#test-note .team-backups").count(), 0);
    assert.deepEqual(p.errors, []);
    await p.close();
  });

  test("an empty list says so and shows no row", async () => {
    const p = await opened({ team_backups: { value: [] } });
    assert.equal(
      await p.text("#test-note .team-backups .team-note-text"),
      "저장된 수정본이 없어요. 팀 코드와 다르게 고친 게 있으면 동기화 직전에 자동으로 저장돼요.",
    );
    assert.equal(await rows(p).count(), 0);
    await p.close();
  });

  test("failures become the activity's send error and redraw the team view", async () => {
    const p = await opened({ team_backups: { error: "open: no repo" } });
    assert.deepEqual(await state(p), { sendError: "백업 목록을 읽지 못했어요: open: no repo", redraws: 1 });
    assert.equal(await p.page.locator(".team-backups").count(), 0);

    await p.script("team_backups", { value: [entry(1)] });
    await p.script("team_backup_export", { error: "이 백업에는 남길 파일이 없어요" });
    await open(p);
    await rows(p).first().locator("button").click();
    await p.page.waitForFunction(() => __redraws === 2);
    assert.deepEqual(await state(p), { sendError: "백업을 꺼내지 못했어요: 이 백업에는 남길 파일이 없어요", redraws: 2 });
    assert.deepEqual(await p.logged(), []);
    await p.close();
  });
});
