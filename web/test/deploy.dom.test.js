// The deploy bar in chromium against the fake bridge and a fake clock.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { pageSession } from "./harness/page.js";

let s;
before(async () => {
  s = await pageSession();
});
after(() => s && s.close());

const DIR = "/home/s/Vornix/workspace/p1/a1";
const TARGET = { dir: DIR, projectId: "p1", activityId: "a1", title: "꽃 지도" };
const holdRuntime = { runtime_prepare: { hold: true } };
const app = (more = {}) => ({
  id: "app-a1",
  title: "꽃 지도",
  url: "https://class.example/apps/app-a1/",
  base: "/apps/app-a1/",
  live: true,
  disabled: false,
  deployedAt: null,
  commitSha: null,
  gallery: null,
  ...more,
});
const status = (a, canDeploy = true, isApp = true) => ({ app: a, canDeploy, isApp });

// What the button and the bar show.
function shown(p) {
  return p.page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      button: $("deploy").hidden ? null : $("deploy-text").textContent,
      disabled: $("deploy").disabled,
      buttonClass: $("deploy").className,
      buttonTitle: $("deploy").title,
      bar: $("deploy-bar").hidden ? null : $("deploy-bar").className,
      state: $("deploy-state").textContent,
      when: $("deploy-when").textContent,
      link: $("deploy-link-text").textContent,
      linkTitle: $("deploy-link").title,
      copy: !$("deploy-copy").hidden,
      gallery: $("deploy-gallery").hidden ? null : $("deploy-gallery").title,
      adopt: !$("deploy-adopt").hidden,
    };
  });
}

async function opened(replies, target = TARGET) {
  const p = await s.open({ replies: { ...holdRuntime, ...replies }, clock: true });
  await p.page.evaluate((t) => __page.deploy.selectDeployTarget(t), target);
  await p.waitForCall("app_status");
  await p.settle();
  return p;
}
const click = (p, id) => p.page.evaluate((i) => document.getElementById(i).click(), id);

test("a live app: link, age, copy and gallery; one that is neither live nor off keeps the bar hidden", async () => {
  const deployedAt = new Date(Date.parse("2026-01-01T00:00:00Z")).toISOString();
  const gallery = { itemUrl: "https://class.example/g/1", classUrl: "https://class.example/c/3", classTag: "3-1" };
  const p = await opened({ app_status: { value: status(app({ gallery, deployedAt })) }, open_link: { value: null } });
  assert.deepEqual(await p.callsTo("app_status"), [{ dir: DIR, projectId: "p1", activityId: "a1" }]);
  const live = await shown(p);
  assert.equal(live.button, "Deploy");
  assert.equal(live.disabled, false);
  assert.equal(live.buttonTitle, "Build this version and replace the one on the class site");
  assert.equal(live.bar, "deploy-bar");
  assert.equal(live.state, "Live");
  assert.equal(live.link, "class.example/apps/app-a1/");
  assert.equal(live.linkTitle, "Open https://class.example/apps/app-a1/");
  assert.equal(live.copy, true);
  assert.equal(live.gallery, "Open the class gallery (#3-1)");
  await click(p, "deploy-link");
  await click(p, "deploy-gallery");
  await p.settle();
  assert.deepEqual(await p.callsTo("open_link"), [{ url: "https://class.example/apps/app-a1/" }, { url: gallery.classUrl }]);

  await p.script("app_status", { value: status(app({ live: false })) });
  await p.page.evaluate((t) => __page.deploy.refreshDeployStatus(t), TARGET);
  const quiet = await shown(p);
  assert.equal(quiet.bar, null);
  assert.equal(quiet.button, "Deploy");
  assert.equal(quiet.buttonTitle, "Build the app and put it on the class site");

  await p.script("app_status", { value: status(app({ live: false, disabled: true })) });
  await p.page.evaluate((t) => __page.deploy.refreshDeployStatus(t), TARGET);
  const off = await shown(p);
  assert.deepEqual([off.bar, off.state, off.when], ["deploy-bar off", "Off", "turned off by a teacher"]);

  await p.script("app_status", { value: status(null, false) });
  await p.page.evaluate((t) => __page.deploy.refreshDeployStatus(t), TARGET);
  const notAllowed = await shown(p);
  assert.deepEqual([notAllowed.disabled, notAllowed.buttonTitle], [true, "Join a team in this project to deploy"]);

  await p.script("app_status", { error: "couldn't reach the server: x" });
  await p.page.evaluate((t) => __page.deploy.refreshDeployStatus(t), TARGET);
  assert.equal((await shown(p)).button, null);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test("a refresh that finds the same status leaves the page as it is: the minute timer draws nothing", async () => {
  const deployedAt = new Date(Date.parse("2026-01-01T00:00:00Z")).toISOString();
  for (const st of [status(app({ deployedAt })), status(app({ live: false })), status(null, false)]) {
    const p = await opened({ app_status: { value: st } });
    const refresh = () => p.page.evaluate((t) => __page.deploy.refreshDeployStatus(t), TARGET);
    await refresh();
    assert.deepEqual(await p.mutationsDuring(refresh), [], JSON.stringify(st));
    await p.close();
  }
});

test("a deploy: steps from the event, done for three seconds, then ready again", async () => {
  const p = await opened({ app_status: { value: status(null) }, app_deploy: { hold: true } });
  await click(p, "deploy");
  await p.waitForCall("app_deploy");
  assert.deepEqual(await p.callsTo("app_deploy"), [{ dir: DIR, projectId: "p1", activityId: "a1", thumbnail: null }]);
  let now = await shown(p);
  assert.deepEqual([now.button, now.disabled, now.buttonClass], ["Building…", true, "deploy-btn busy"]);
  await p.emit("deploy", { dir: DIR, step: "upload", message: "12 KB" });
  assert.equal((await shown(p)).button, "Pushing…");
  // Another folder's event, and a click while running, change nothing.
  await p.emit("deploy", { dir: "/other", step: "build", message: "npm run build" });
  await p.page.locator("#deploy").evaluate((e) => e.click());
  assert.equal((await shown(p)).button, "Pushing…");
  assert.equal((await p.callsTo("app_deploy")).length, 1);

  await p.resolveHeld("app_deploy", app({ deployedAt: new Date(Date.now()).toISOString() }));
  await p.settle();
  now = await shown(p);
  assert.deepEqual([now.button, now.disabled, now.buttonClass], ["Deployed", true, "deploy-btn done"]);
  assert.deepEqual([now.bar, now.state], ["deploy-bar fresh", "Live"]);
  await p.clock.runFor(3100);
  await p.settle();
  now = await shown(p);
  assert.deepEqual([now.button, now.disabled, now.bar], ["Deploy", false, "deploy-bar"]);
  // A picture of the bar, the workspace shown as when an activity is open.
  await p.page.evaluate(() => {
    for (const [id, hidden] of [["home-view", true], ["workspace-view", false], ["workspace-empty", true], ["workspace-open", false]])
      document.getElementById(id).hidden = hidden;
  });
  await p.screenshot("deploy-bar.png");
  await p.close();
});

test("a failed deploy shows its first and last three lines; every rejection is an error", async () => {
  const p = await opened({ app_status: { value: status(app()) }, app_deploy: { error: "npm run build failed:\na\nb\n\nc\nd" } });
  await click(p, "deploy");
  await p.waitForCall("app_deploy");
  await p.settle();
  let now = await shown(p);
  assert.equal(now.bar, "deploy-bar failed");
  assert.equal(now.state, "Not deployed");
  assert.equal(now.link, "npm run build failed: · b · c · d");
  assert.equal(now.linkTitle, "npm run build failed:\na\nb\n\nc\nd");
  assert.deepEqual([now.copy, now.gallery, now.disabled, now.button], [false, null, false, "Deploy"]);
  // A status refresh keeps the error.
  await p.page.evaluate((t) => __page.deploy.refreshDeployStatus(t), TARGET);
  assert.equal((await shown(p)).state, "Not deployed");

  await p.script("app_deploy", { error: "" });
  await click(p, "deploy");
  await p.waitForCall("app_deploy", 2);
  await p.settle();
  now = await shown(p);
  assert.deepEqual([now.bar, now.link], ["deploy-bar failed", "Deploy failed"]);
  await p.close();
});

test("the minute timer: refreshes only while visible and idle", async () => {
  const p = await opened({ app_status: { value: status(app()) }, app_deploy: { hold: true } });
  await p.clock.runFor(60_000);
  await p.waitForCall("app_status", 2);
  await click(p, "deploy");
  await p.waitForCall("app_deploy");
  await p.clock.runFor(60_000);
  await p.settle();
  assert.equal((await p.callsTo("app_status")).length, 2);
  await p.resolveHeld("app_deploy", app());
  await p.settle();
  await p.page.evaluate(() => Object.defineProperty(document, "visibilityState", { get: () => "hidden" }));
  await p.clock.runFor(60_000);
  await p.settle();
  assert.equal((await p.callsTo("app_status")).length, 2);
  await p.close();
});

test("no app yet: adopting the template, and its failure", async () => {
  const p = await opened({
    app_status: { value: status(null, true, false) },
    app_adopt_starter: { error: "the folder still has files of its own" },
    dev_ensure: { value: null },
  });
  let now = await shown(p);
  assert.equal(now.bar, "deploy-bar none");
  assert.equal(now.state, "No app yet");
  assert.equal(now.link, "This folder was made before the app template: your files move to old-files-…/");
  assert.deepEqual([now.adopt, now.copy, now.gallery, now.disabled], [true, false, null, true]);
  assert.equal(now.buttonTitle, "This folder has no app to deploy (no package.json with a build script)");

  await click(p, "deploy-adopt");
  await p.waitForCall("app_status", 2);
  await p.settle();
  assert.deepEqual(await p.callsTo("app_adopt_starter"), [{ dir: DIR, activityId: "a1", title: "꽃 지도" }]);
  now = await shown(p);
  assert.deepEqual([now.bar, now.link, now.adopt], ["deploy-bar failed", "the folder still has files of its own", false]);

  await p.script("app_adopt_starter", { value: "old-files-20260301-2100" });
  await p.script("app_status", { value: status(null, true, true) });
  // The error hides the adopt button; a fresh view of another folder shows it again.
  const other = { ...TARGET, dir: DIR + "-b" };
  await p.script("app_status", { value: status(null, true, false) });
  await p.page.evaluate((t) => __page.deploy.selectDeployTarget(t), other);
  await p.waitForCall("app_status", 3);
  await p.settle();
  await p.script("app_status", { value: status(null, true, true) });
  await click(p, "deploy-adopt");
  await p.waitForCall("app_status", 4);
  await p.settle();
  assert.deepEqual(await p.callsTo("dev_ensure"), [{ dir: DIR + "-b" }]);
  now = await shown(p);
  assert.deepEqual([now.bar, now.linkTitle, now.button, now.disabled], [null, "Your earlier files are in old-files-20260301-2100/", "Deploy", false]);
  await p.close();
});
