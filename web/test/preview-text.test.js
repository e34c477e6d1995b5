import { test } from "node:test";
import assert from "node:assert/strict";
import {
  devPill,
  escapeHtml,
  findPreviewUrls,
  hasControlChar,
  isApiUrl,
  managedRoute,
  previewEmptyState,
  runLabel,
  typedAddress,
} from "../src/preview-text.js";

test("local addresses found in text", () => {
  const cases = [
    ["  \x1b[32m➜\x1b[39m  Local:   \x1b[36mhttp://0.0.0.0:\x1b[1m5173\x1b[22m/\x1b[39m.", ["http://127.0.0.1:5173/"]],
    ["Server on http://[::]:8080 and https://localhost:8443/app/.", ["http://localhost:8080/", "https://localhost:8443/app/"]],
    ["http://[::1]:3000/x?q=1). http://127.0.0.1:4173/a,;:!?", ["http://[::1]:3000/x?q=1", "http://127.0.0.1:4173/a"]],
    ["http://localhost:3 http://example.com:3000/ xhttp://localhost:3000/", []],
    ["\x1b]0;title\x07http://localhost:5173/...", ["http://localhost:5173/"]],
    ["http://localhost:123456/", ["http://localhost:12345/"]],
  ];
  for (const [text, want] of cases) assert.deepEqual(findPreviewUrls(text), want, JSON.stringify(text));
  const api = [
    ["http://localhost:3000/api/items", true],
    ["http://localhost:3000/api", true],
    ["http://localhost:3000/v1/api/", true],
    ["http://localhost:3000/apis", false],
    ["http://localhost:3000/my-api/x", false],
    ["http://localhost:3000/?p=/api/", false],
    ["not a url", false],
  ];
  for (const [url, want] of api) assert.equal(isApiUrl(url), want, url);
});

test("the address bar, routes and the run label", () => {
  for (const [input, want] of [
    ["  ", null],
    ["localhost:5173", "http://localhost:5173"],
    ["HTTPS://x.test/", "HTTPS://x.test/"],
    ["web+app://x", "web+app://x"],
    ["1http://x", "http://1http://x"],
  ]) {
    assert.equal(typedAddress(input), want, input);
  }

  // Routes stay on the managed dev server's origin.
  const base = "http://localhost:5173/";
  assert.equal(managedRoute(base, "/about"), "http://localhost:5173/about");
  assert.equal(managedRoute("http://localhost:5173/app/", "/about?x=1"), "http://localhost:5173/app/about?x=1");
  for (const path of ["///other.example/x", "\\\\other.example", "https://other.example/", "javascript:alert(1)", "http://localhost:5174/"]) {
    assert.equal(managedRoute(base, path), null, path);
  }

  for (const [command, label] of [
    ["cd '/w/app' && npm run start", "npm run start"],
    ["cd '/w/app' && npm install && npm run start", "npm install && npm run start"],
    ["cd '/w/it'\\''s' && npm run dev", "npm run dev"],
    ["cd '/w/a && b' && npm install && npm run dev", "npm install && npm run dev"],
    ["npm run dev", "npm run dev"],
  ]) {
    assert.equal(runLabel(command), label, command);
  }
  for (const [text, control] of [["a\nb", true], ["\u0003", true], ["\u007f", true], ["\u009b", true], ["\u00a0é", false]]) {
    assert.equal(hasControlChar(text), control, JSON.stringify(text));
  }
  assert.equal(escapeHtml(`<a href="x">&'</a>`), "&lt;a href=&quot;x&quot;&gt;&amp;'&lt;/a&gt;");
  assert.deepEqual(devPill("installing"), { text: "Installing…", cls: "busy" });
  assert.deepEqual(devPill("failed"), { text: "Failed", cls: "off" });
});

test("the five empty states", () => {
  const log = Array.from({ length: 10 }, (_, i) => `line ${i}`);
  const managed = (status, more = {}) => ({ target: { url: null, root: null, dev: null, managed: { status, url: null, message: null, log, ...more } }, checked: true, shown: null });
  const cmd = "cd '/w/app' && npm install && npm run dev";

  assert.equal(previewEmptyState({ ...managed("running"), shown: "http://x/" }), null);
  assert.equal(previewEmptyState({ ...managed("running"), checked: false }), null);

  const installing = previewEmptyState(managed("installing"));
  assert.equal(installing.title, "앱에 필요한 패키지를 설치하는 중이에요");
  assert.deepEqual(installing.log, log.slice(2));
  assert.equal(installing.action, null);
  for (const status of ["starting", "running"]) assert.equal(previewEmptyState(managed(status)).title, "앱을 켜는 중이에요");

  const stopped = previewEmptyState(managed("failed", { message: "<b>exit 1</b>" }));
  assert.equal(stopped.title, "앱이 멈췄어요");
  assert.equal(stopped.body, "&lt;b&gt;exit 1&lt;/b&gt; — 아래 로그에서 이유를 확인하거나, AI 채팅에 고쳐 달라고 해 보세요.");
  assert.deepEqual(stopped.action, { kind: "restart", label: "Restart", mono: false });
  assert.match(previewEmptyState(managed("stopped")).body, /^개발 서버가 꺼졌어요\. — /);

  const dev = (dir, command = cmd) => previewEmptyState({ target: { url: null, root: null, dev: { dir, command }, managed: null }, checked: true, shown: null });
  assert.equal(dev("").title, "개발 서버를 켜면 여기에 보여요");
  assert.equal(dev("").body, "이 폴더는 npm 프로젝트예요. 실행하면 터미널에서 개발 서버가 켜지고, 그 화면이 여기에 바로 나와요.");
  assert.match(dev("<web>").body, /^<code>&lt;web&gt;<\/code>는 npm 프로젝트예요\./);
  assert.deepEqual(dev("").action, { kind: "run", command: cmd, label: "npm install && npm run dev", mono: true });
  assert.deepEqual(dev("").log, []);
  assert.equal(dev("", "cd '/w/a\nrm -rf ~' && npm run dev").action, null);

  for (const target of [null, { url: null, root: null, dev: null, managed: null }]) {
    const nothing = previewEmptyState({ target, checked: true, shown: null });
    assert.equal(nothing.title, "아직 미리 볼 화면이 없어요");
    assert.equal(nothing.action, null);
  }
});
