// The preview card's rules that need no DOM (checked with plain node tests): finding local server
// addresses in text, the address bar's input, routes of the managed dev server, and what the
// empty panel says.

// Terminal escape sequences: control sequences and operating-system commands.
const ESCAPE_PATTERN = /\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g;
const PREVIEW_ADDRESS_PATTERN =
  /\b(https?):\/\/(localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\]):(\d{2,5})(\/[^\s'"`<>)\]]*)?/g;

// Local server addresses in text (terminal colours removed), in order of appearance.
export function findPreviewUrls(text) {
  const clean = String(text).replace(ESCAPE_PATTERN, "");
  const out = [];
  for (const m of clean.matchAll(PREVIEW_ADDRESS_PATTERN)) {
    const host = m[2] === "0.0.0.0" ? "127.0.0.1" : m[2] === "[::]" ? "localhost" : m[2];
    const path = (m[4] || "/").replace(/[.,;:!?]+$/, "") || "/";
    out.push(`${m[1]}://${host}:${m[3]}${path}`);
  }
  return out;
}

// An address of an API route (a path segment "api"), which is no page to preview.
export function isApiUrl(address) {
  try {
    return /(^|\/)api(\/|$)/.test(new URL(address).pathname);
  } catch {
    return false;
  }
}

export function escapeHtml(text) {
  return String(text).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

// What the address bar makes of the student's input: null for nothing, else an address with a
// scheme ("http://" put in front when there is none).
export function typedAddress(text) {
  const t = String(text).trim();
  if (!t) return null;
  return /^[a-z][a-z0-9+.-]*:\/\//i.test(t) ? t : "http://" + t;
}

// The address of a route of the managed dev server at `base`, or null. Only addresses on the dev
// server's own origin count: a route from the model must not take the frame elsewhere.
export function managedRoute(base, path) {
  try {
    const origin = new URL(base).origin;
    const url = new URL(String(path).replace(/^\//, ""), base);
    return url.origin === origin && origin !== "null" ? url.href : null;
  } catch {
    return null;
  }
}

// C0 and C1 control characters and DEL: a command holding one would run early or break the input.
export function hasControlChar(text) {
  return /[\u0000-\u001f\u007f-\u009f]/.test(text);
}

// The run button's label: the command without its leading cd into the project's folder, the
// folder read through its single-quote quoting ('\'' for a quote inside it).
export function runLabel(command) {
  const m = /^cd ((?:'[^']*'|\\')+) && /.exec(command);
  return m ? command.slice(m[0].length) : command;
}

const STATUS_TEXT = {
  installing: ["Installing…", "busy"],
  starting: ["Starting…", "busy"],
  running: ["Running", "ok"],
  stopped: ["Stopped", "off"],
  failed: ["Failed", "off"],
};

// The dev pill's text and class for a managed status.
export function devPill(status) {
  const [text, cls] = STATUS_TEXT[status] || [String(status), "off"];
  return { text, cls };
}

// The empty panel: null while an address is shown or before the first check has ended. An
// action is { kind: "restart" } or { kind: "run", command }, with its label and whether it is
// drawn monospace; a command holding a control character gets no action.
export function previewEmptyState({ shown, checked, target }) {
  if (shown || !checked) return null;
  const managed = (target && target.managed) || null;
  if (managed) {
    const log = Array.isArray(managed.log) ? managed.log.slice(-8) : [];
    if (managed.status === "installing") {
      return { title: "앱에 필요한 패키지를 설치하는 중이에요", body: "처음 한 번은 1분쯤 걸려요. 끝나면 앱이 여기에 바로 보여요.", log, action: null };
    }
    if (managed.status === "starting" || managed.status === "running") {
      return { title: "앱을 켜는 중이에요", body: "개발 서버가 준비되면 여기에 바로 보여요.", log, action: null };
    }
    const message = managed.message ? escapeHtml(managed.message) : "개발 서버가 꺼졌어요.";
    return {
      title: "앱이 멈췄어요",
      body: message + " — 아래 로그에서 이유를 확인하거나, AI 채팅에 고쳐 달라고 해 보세요.",
      log,
      action: { kind: "restart", label: "Restart", mono: false },
    };
  }
  const dev = target && target.dev;
  if (dev) {
    const where = dev.dir ? `<code>${escapeHtml(dev.dir)}</code>는` : "이 폴더는";
    const command = String(dev.command || "");
    return {
      title: "개발 서버를 켜면 여기에 보여요",
      body: where + " npm 프로젝트예요. 실행하면 터미널에서 개발 서버가 켜지고, 그 화면이 여기에 바로 나와요.",
      log: [],
      action: hasControlChar(command) ? null : { kind: "run", command, label: runLabel(command), mono: true },
    };
  }
  return {
    title: "아직 미리 볼 화면이 없어요",
    body: "AI 채팅에 만들고 싶은 웹 앱을 말해 보세요. <b>index.html</b>이 생기거나 개발 서버가 켜지면 그 화면이 여기에 바로 보여요.",
    log: [],
    action: null,
  };
}
