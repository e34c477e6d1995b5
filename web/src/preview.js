// The preview card: one PreviewCard per open activity decides what its frame shows (an address
// the student typed, the managed dev server, a local server found in the terminal or the chat that
// answers, or the folder's static preview), explains an empty preview, takes pictures of the
// running app and follows the page inside the frame from route to route. Texts from the program
// (dev server messages and log lines) are drawn as text or escaped.
import { invoke, listen } from "./bridge.js";
import { setProp, setText } from "./dom.js";
import {
  devPill,
  escapeHtml,
  findPreviewUrls,
  isApiUrl,
  managedRoute,
  previewEmptyState,
  typedAddress,
} from "./preview-text.js";
import { isWorkspaceShown, run_in_terminal } from "./terminal.js";
import { useWorkspaceParts } from "./workspace.js";
import "./styles/preview.css";

export { escapeHtml, findPreviewUrls, isApiUrl };

const $ = (id) => document.getElementById(id);

const SANDBOX =
  "allow-scripts allow-same-origin allow-forms allow-modals allow-popups allow-popups-to-escape-sandbox " +
    "allow-downloads allow-pointer-lock";
const ALLOW =
  "camera *; microphone *; display-capture *; geolocation *; clipboard-read *; clipboard-write *; fullscreen *; " +
    "autoplay *; accelerometer *; gyroscope *; magnetometer *; midi *";
const TAIL = 300;
const MAX_SERVERS = 4;
const CAPTURE_WAIT = 8000;
const CAPTURE_SETTLE = 1500;

const cards = new Set();
let current = null;
let callbacks = { isVisible: () => false, runDev: () => {} };
let runAction = null;
let recheckTimer = null; // the current card's two-second recheck, while it has one

const log = (message) => invoke("log_ui_event", { message }).catch(() => {});

function randomId() {
  if (globalThis.crypto && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".replace(/[xy]/g, (c) => {
    const r = (Math.random() * 16) | 0;
    return (c === "x" ? r : (r & 3) | 8).toString(16);
  });
}

export class PreviewCard {
  constructor(dir) {
    this.dir = dir;
    this.frame = document.createElement("iframe");
    this.frame.className = "preview-frame";
    this.frame.title = "Preview";
    this.frame.setAttribute("sandbox", SANDBOX);
    this.frame.setAttribute("allow", ALLOW);
    this.frame.hidden = true;
    $("preview-frames").append(this.frame);
    this.servers = [];
    this.typed = null;
    this.target = null;
    this.shown = null;
    this.page = null;
    this.tail = "";
    this.checking = false;
    this.again = false;
    this.checked = false;
    cards.add(this);
  }

  scan(text, streaming = false) {
    let seen = String(text);
    if (streaming) {
      seen = this.tail + seen;
      this.tail = seen.slice(-TAIL);
    }
    let changed = false;
    for (const address of findPreviewUrls(seen)) {
      if (isApiUrl(address) || this.servers[0] === address) continue;
      this.servers = [address, ...this.servers.filter((s) => s !== address)].slice(0, MAX_SERVERS);
      changed = true;
    }
    if (changed) this.check();
  }

  async check() {
    if (this.checking) {
      this.again = true;
      return;
    }
    this.checking = true;
    try {
      this.target = await invoke("preview_target", { dir: this.dir }).catch(() => null);
      const managed = this.managed();
      let probed = null;
      if (!managed) {
        for (const url of this.servers) {
          const open = await invoke("preview_probe", { url }).catch(() => false);
          if (open === true) {
            probed = url;
            break;
          }
        }
      }
      let address;
      if (this.typed) address = this.typed;
      else if (managed) address = managed.status === "running" && managed.url ? managed.url : null;
      else address = probed || (this.target && this.target.url) || null;
      if (address !== this.shown) this.load(address);
      this.checked = true;
    } finally {
      this.checking = false;
      if (this === current) renderPreviewCard();
      if (this.again) {
        this.again = false;
        this.check();
      }
    }
  }

  load(address) {
    this.shown = address;
    this.page = address;
    this.frame.src = address || "about:blank";
    log("preview-load " + (address || "(none)"));
  }

  reload() {
    if (this.shown) this.frame.src = this.page || this.shown;
    this.check();
  }

  go(text) {
    this.typed = typedAddress(text);
    if (this.typed !== null && this.target && this.typed === this.target.url) this.typed = null;
    if (this.typed !== null && this.typed === this.shown) this.reload();
    else this.check();
  }

  onPage(address) {
    this.page = address;
    log("preview-page " + address);
    if (this === current) renderPreviewCard();
  }

  address() {
    return this.page || this.shown || "";
  }

  // The running managed dev server's address, or null.
  runningUrl() {
    const managed = this.managed();
    return managed && managed.status === "running" && managed.url ? managed.url : null;
  }

  goPath(path) {
    const base = this.runningUrl();
    if (!base) return;
    const url = managedRoute(base, path);
    if (url) this.load(url);
  }

  async capture(navigate = true) {
    const url = this.runningUrl();
    if (!url) return null;
    if (navigate && (this.page !== url || this.frame.src !== url)) {
      const loaded = new Promise((resolve) => {
        const timer = setTimeout(resolve, CAPTURE_WAIT);
        this.frame.addEventListener(
          "load",
          () => {
            clearTimeout(timer);
            resolve();
          },
          { once: true },
        );
      });
      this.load(url);
      await loaded;
      await new Promise((resolve) => setTimeout(resolve, CAPTURE_SETTLE));
    }
    const id = randomId();
    const win = this.frame.contentWindow;
    const { image, error } = await new Promise((resolve) => {
      const done = (answer) => {
        window.removeEventListener("message", onMessage);
        clearTimeout(timer);
        resolve(answer);
      };
      const onMessage = (e) => {
        if (e.source !== this.frame.contentWindow || !e.data || e.data.vornixCaptured !== id) return;
        done({
          image: typeof e.data.image === "string" ? e.data.image : null,
          error: typeof e.data.error === "string" ? e.data.error : null,
        });
      };
      const timer = setTimeout(() => done({ image: null, error: "no answer in 8 s" }), CAPTURE_WAIT);
      window.addEventListener("message", onMessage);
      try {
        if (win) win.postMessage({ vornixCapture: id }, "*");
      } catch {
        // A frame that went away answers nothing; the timer ends the wait.
      }
    });
    if (image === null) log(`preview-capture failed: ${error || "no image"} (${url})`);
    return image;
  }

  managed() {
    return (this.target && this.target.managed) || null;
  }

  restart() {
    invoke("dev_restart", { dir: this.dir })
      .catch(() => {})
      .finally(() => this.check());
  }

  emptyState() {
    return previewEmptyState(this);
  }

  dispose() {
    this.frame.remove();
    cards.delete(this);
    if (current === this) selectPreviewCard(null);
  }
}

export function createPreview(dir) {
  return new PreviewCard(dir);
}

export function selectPreviewCard(card) {
  current = card || null;
  for (const c of cards) c.frame.hidden = c !== current;
  renderPreviewCard();
  if (current) current.check();
}

// The markup last put into the empty panel's body (its innerHTML reads back normalised).
let shownEmptyBody = null;

export function renderPreviewCard() {
  armRecheck();
  const card = current;
  const empty = card ? card.emptyState() : null;
  const address = card ? card.address() : "";
  const input = $("preview-url");
  if (document.activeElement !== input) setProp(input, "value", address);
  setProp(input, "disabled", !card);
  setProp($("preview-reload"), "disabled", !address);
  setProp($("preview-open"), "disabled", !/^https?:/.test(address));

  const pill = $("preview-dev");
  const managed = card ? card.managed() : null;
  setProp(pill, "hidden", !managed);
  if (managed) {
    const { text, cls } = devPill(managed.status);
    const className = "dev-pill " + cls;
    if (pill.className !== className) pill.className = className;
    setText($("preview-dev-text"), text);
  }

  const panel = $("preview-empty");
  setProp(panel, "hidden", !empty);
  if (card) setProp(card.frame, "hidden", !!empty);
  runAction = null;
  if (!empty) return;
  setText($("preview-empty-title"), empty.title);
  const body = $("preview-empty-body");
  if (shownEmptyBody !== empty.body) body.innerHTML = shownEmptyBody = empty.body;
  const logBlock = $("preview-log");
  setText(logBlock, empty.log.join("\n"));
  setProp(logBlock, "hidden", empty.log.length === 0);
  logBlock.scrollTop = logBlock.scrollHeight;
  const run = $("preview-run");
  setProp(run, "hidden", !empty.action);
  if (empty.action) {
    setText($("preview-run-label"), empty.action.label);
    run.classList.toggle("mono", empty.action.mono);
    const action = empty.action;
    runAction = action.kind === "restart" ? () => card.restart() : () => callbacks.runDev(action.command);
  }
}

function cardOfWindow(source) {
  for (const c of cards) if (c.frame.contentWindow && c.frame.contentWindow === source) return c;
  return null;
}

function recheckCurrent() {
  if (current && callbacks.isVisible() && document.visibilityState === "visible") current.check();
}

// The timer's recheck finds terminal servers and static pages as they come and go. A running
// managed dev server decides the address alone, and each change of it comes as a "dev-state"
// event: while the current card shows one, the timer is not armed at all, since even an empty
// wake-up every two seconds keeps a window at rest busy. Each drawing of the card arms or
// disarms it.
function armRecheck() {
  const wanted = current !== null && current.runningUrl() === null;
  if (wanted && recheckTimer === null) recheckTimer = setInterval(recheckCurrent, 2000);
  else if (!wanted && recheckTimer !== null) {
    clearInterval(recheckTimer);
    recheckTimer = null;
  }
}

let initialised = false;

export function initPreviewCard({ isVisible, runDev }) {
  if (initialised) return;
  initialised = true;
  callbacks = { isVisible, runDev };
  const input = $("preview-url");
  $("preview-form").addEventListener("submit", (e) => {
    e.preventDefault();
    if (current) current.go(input.value);
    input.blur();
  });
  input.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    input.value = current ? current.address() : "";
    input.blur();
  });
  input.addEventListener("focus", () => input.select());
  $("preview-reload").addEventListener("click", () => current && current.reload());
  $("preview-open").addEventListener("click", () => {
    const url = current ? current.address() : "";
    if (url) invoke("open_link", { url }).catch(() => {});
  });
  $("preview-run").addEventListener("click", () => runAction && runAction());
  $("preview-dev").addEventListener("click", () => current && current.restart());
  window.addEventListener("message", (e) => {
    if (!e.data || typeof e.data.vornixPreview !== "string") return;
    const card = cardOfWindow(e.source);
    if (card) card.onPage(e.data.vornixPreview);
  });
  document.addEventListener("visibilitychange", recheckCurrent);
  listen("dev-state", (dir) => {
    for (const c of cards) if (c.dir === String(dir)) c.check();
  });
}

useWorkspaceParts({ createPreview, showPreview: selectPreviewCard });
initPreviewCard({ isVisible: isWorkspaceShown, runDev: run_in_terminal });
