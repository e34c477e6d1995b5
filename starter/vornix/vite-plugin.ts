// Vornix's part of the dev server and the build. Leave this file as it is: Vornix keeps it up
// to date, and the preview, the agent's page tools and the deploy rely on it.
//
// While developing it hands "<base>api/" requests to server/api.ts, keeps the page's latest
// snapshot at "<base>__vornix/page", writes the page's errors to ".vornix/browser.log", and talks
// to the Vornix preview through window messages. In the dev server and the build alike it puts
// the limits script first on every page.
import fs from "node:fs";
import type { IncomingMessage, ServerResponse } from "node:http";
import path from "node:path";
import type { Plugin, ViteDevServer } from "vite";

const LIMITS_ATTR = "data-vornix-limits";
const LOG_LIMIT = 200_000;
const MESSAGE_LIMIT = 4_000;
const SNAPSHOT_TEXT_LIMIT = 8_000;

type Snapshot = { at: number; page: string; title: string; text: string };

export function vornix(): Plugin[] {
  return [devServer(), limits()];
}

function devServer(): Plugin {
  let base = "/";
  return {
    name: "vornix:dev",
    apply: "serve",
    config() {
      // capture.ts is loaded only when a picture is asked for: have its package ready up front.
      return { optimizeDeps: { include: ["modern-screenshot"] } };
    },
    configResolved(config) {
      base = config.base;
    },
    configureServer(server) {
      let snapshot: Snapshot | null = null;
      const serverDir = path.join(server.config.root, "server") + path.sep;
      server.watcher.on("change", (file) => {
        // The API is loaded afresh on the next request; reload the page so it asks again.
        if (file.startsWith(serverDir)) server.ws.send({ type: "full-reload" });
      });

      server.middlewares.use((req, res, next) => {
        const url = new URL(req.url ?? "/", "http://localhost");
        const p = url.pathname;
        const rest = p.startsWith(base) ? p.slice(base.length) : null;
        const run = (work: Promise<void>) =>
          work.catch((err) => {
            if (!res.headersSent) sendText(res, 500, String((err as Error)?.message ?? err));
            else res.end();
          });
        if (rest === "__vornix/page") {
          if (req.method === "POST") {
            run(
              readBody(req).then((body) => {
                const data = parseObject(body);
                snapshot = {
                  at: Date.now(),
                  page: String(data.page ?? ""),
                  title: String(data.title ?? ""),
                  text: String(data.text ?? "").slice(0, SNAPSHOT_TEXT_LIMIT),
                };
                res.statusCode = 204;
                res.end();
              }),
            );
          } else if (snapshot) {
            sendJson(res, 200, snapshot);
          } else {
            sendJson(res, 404, { error: "no snapshot yet" });
          }
          return;
        }
        if (rest === "__vornix/log" && req.method === "POST") {
          run(
            readBody(req).then((body) => {
              appendBrowserLog(server.config.root, parseObject(body));
              res.statusCode = 204;
              res.end();
            }),
          );
          return;
        }
        if (rest === "__vornix/client.js") {
          res.setHeader("Content-Type", "text/javascript; charset=utf-8");
          res.setHeader("Cache-Control", "no-store");
          res.end(`(${devClient.toString()})(${JSON.stringify(base)});\n`);
          return;
        }
        if (rest !== null && (rest === "api" || rest.startsWith("api/"))) {
          run(handOffToApi(server, req, res, "/" + rest + url.search));
          return;
        }
        if (rest !== null && p.endsWith(".html")) {
          // HTML pages under "public" bypass the HTML transform: give them the limits script here.
          const file = path.join(server.config.publicDir, path.posix.normalize("/" + decodeURIComponent(rest)));
          if (file.startsWith(server.config.publicDir + path.sep) && isFile(file)) {
            res.setHeader("Content-Type", "text/html; charset=utf-8");
            res.end(withLimits(fs.readFileSync(file, "utf8"), base));
            return;
          }
        }
        next();
      });
    },
    transformIndexHtml: {
      order: "post",
      handler() {
        return [{ tag: "script", attrs: { src: `${base}__vornix/client.js` }, injectTo: "head" }];
      },
    },
  };
}

function limits(): Plugin {
  let base = "/";
  let outDir = "";
  let ssr = false;
  return {
    name: "vornix:limits",
    configResolved(config) {
      base = config.base;
      outDir = path.resolve(config.root, config.build.outDir);
      ssr = Boolean(config.build.ssr);
    },
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        return withLimits(html, base);
      },
    },
    closeBundle() {
      if (ssr || !outDir || !fs.existsSync(outDir)) return;
      // Pages copied from "public" did not pass the HTML transform.
      for (const file of htmlFiles(outDir)) {
        const html = fs.readFileSync(file, "utf8");
        const next = withLimits(html, base);
        if (next !== html) fs.writeFileSync(file, next);
      }
    },
  };
}

function withLimits(html: string, base: string): string {
  if (html.includes(LIMITS_ATTR)) return html;
  const tag = `<script ${LIMITS_ATTR}>(${limitsScript.toString()})(${JSON.stringify(base)});</script>`;
  const head = /<head[^>]*>/i.exec(html);
  if (head) return html.slice(0, head.index + head[0].length) + tag + html.slice(head.index + head[0].length);
  return tag + html;
}

function htmlFiles(dir: string): string[] {
  const out: string[] = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) out.push(...htmlFiles(full));
    else if (entry.isFile() && entry.name.endsWith(".html")) out.push(full);
  }
  return out;
}

function isFile(file: string): boolean {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

async function handOffToApi(server: ViteDevServer, req: IncomingMessage, res: ServerResponse, target: string) {
  let api: { fetch: (request: Request) => Response | Promise<Response> };
  try {
    const mod = await server.ssrLoadModule("/server/api.ts");
    api = mod.api ?? mod.default;
    if (!api || typeof api.fetch !== "function") throw new Error("it exports no `api`");
  } catch (err) {
    sendText(res, 500, "server/api.ts failed: " + ((err as Error)?.message ?? String(err)));
    return;
  }
  const headers = new Headers();
  for (const [key, value] of Object.entries(req.headers)) {
    if (Array.isArray(value)) for (const v of value) headers.append(key, v);
    else if (value !== undefined) headers.set(key, value);
  }
  const method = req.method ?? "GET";
  const body = method === "GET" || method === "HEAD" ? undefined : await readBody(req);
  const response = await api.fetch(
    new Request(new URL(target, `http://${req.headers.host ?? "localhost"}`), { method, headers, body }),
  );
  res.statusCode = response.status;
  response.headers.forEach((value, key) => {
    if (key !== "set-cookie") res.setHeader(key, value);
  });
  const cookies = response.headers.getSetCookie();
  if (cookies.length) res.setHeader("set-cookie", cookies);
  if (response.body) {
    // Streamed answers (for example the AI's) go out piece by piece.
    for await (const chunk of response.body as unknown as AsyncIterable<Uint8Array>) res.write(chunk);
  }
  res.end();
}

function appendBrowserLog(root: string, data: Record<string, unknown>) {
  const dir = path.join(root, ".vornix");
  const file = path.join(dir, "browser.log");
  fs.mkdirSync(dir, { recursive: true });
  try {
    if (fs.statSync(file).size > LOG_LIMIT) fs.writeFileSync(file, "");
  } catch {
    // no log yet
  }
  const message = String(data.message ?? "").slice(0, MESSAGE_LIMIT);
  fs.appendFileSync(file, `${localTime()} ${String(data.page ?? "")} ${String(data.kind ?? "error")}: ${message}\n`);
}

function localTime(): string {
  const d = new Date();
  const two = (n: number) => String(n).padStart(2, "0");
  return (
    `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ` +
    `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
  );
}

function readBody(req: IncomingMessage): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    req.on("error", reject);
  });
}

function parseObject(text: string): Record<string, unknown> {
  try {
    const v = JSON.parse(text);
    return v && typeof v === "object" && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

function sendJson(res: ServerResponse, status: number, value: unknown) {
  res.statusCode = status;
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.end(JSON.stringify(value));
}

function sendText(res: ServerResponse, status: number, text: string) {
  res.statusCode = status;
  res.setHeader("Content-Type", "text/plain; charset=utf-8");
  res.end(text);
}

// ---- Code that runs in the page. These functions are sent as their source text: they may use
// nothing from this file.

// While developing: snapshots, error reports and the preview's window messages.
function devClient(base: string) {
  const send = (what: string, body: unknown) =>
    fetch(`${base}__vornix/${what}`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
      keepalive: true,
    }).catch(() => undefined);

  let last = "";
  const snapshot = () => {
    const text = (document.body ? document.body.innerText : "")
      .replace(/(?:\r\n|\r|\n){3,}/g, "\n\n")
      .slice(0, 8000);
    const snap = { page: location.pathname + location.search + location.hash, title: document.title, text };
    const key = JSON.stringify(snap);
    if (key === last) return;
    last = key;
    send("page", snap);
  };

  const describe = (value: unknown): string => {
    if (value instanceof Error) return value.stack || `${value.name}: ${value.message}`;
    if (typeof value === "string") return value;
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  };
  const report = (kind: string, message: string) => send("log", { kind, message, page: location.pathname });
  addEventListener("error", (e) => report("error", e.error ? describe(e.error) : e.message));
  addEventListener("unhandledrejection", (e) => report("unhandled rejection", describe(e.reason)));
  const consoleError = console.error.bind(console);
  console.error = (...args: unknown[]) => {
    consoleError(...args);
    report("console.error", args.map(describe).join(" "));
  };

  const inFrame = window.parent !== window;
  const tell = () => {
    if (inFrame) window.parent.postMessage({ vornixPreview: location.href }, "*");
  };
  for (const name of ["pushState", "replaceState"] as const) {
    const original = history[name];
    history[name] = function (this: History, ...args: Parameters<History["pushState"]>) {
      const result = original.apply(this, args);
      tell();
      return result;
    };
  }
  addEventListener("popstate", tell);
  addEventListener("hashchange", tell);

  addEventListener("message", async (e) => {
    const data = e.data;
    if (!inFrame || e.source !== window.parent || !data || data.vornixCapture === undefined) return;
    const id = data.vornixCapture;
    try {
      const capture = await import(/* @vite-ignore */ `${base}vornix/capture.ts`);
      const image: string = await capture.capturePage();
      window.parent.postMessage({ vornixCaptured: id, image }, "*");
    } catch (err) {
      window.parent.postMessage({ vornixCaptured: id, error: String((err as Error)?.message ?? err) }, "*");
    }
  });

  const start = () => {
    tell();
    setTimeout(snapshot, 300);
    setInterval(snapshot, 1500);
  };
  if (document.readyState === "complete") start();
  else addEventListener("load", start);
}

// Runs first on every page, in the dev server and in the deployed app: storage stays in
// memory, requests stay under the app's base path, and device features work on any classroom
// computer (demo camera, silent microphone, approximate position).
function limitsScript(base: string) {
  const w = window as unknown as Record<string, unknown>;
  const define = (target: object, key: string, descriptor: PropertyDescriptor) => {
    try {
      Object.defineProperty(target, key, { configurable: true, ...descriptor });
    } catch {
      // a browser that refuses: leave it
    }
  };

  const memoryStorage = () => {
    const items = new Map<string, string>();
    return {
      get length() {
        return items.size;
      },
      key: (i: number) => Array.from(items.keys())[i] ?? null,
      getItem: (k: string) => (items.has(String(k)) ? items.get(String(k))! : null),
      setItem: (k: string, v: string) => void items.set(String(k), String(v)),
      removeItem: (k: string) => void items.delete(String(k)),
      clear: () => items.clear(),
    };
  };
  define(window, "localStorage", { value: memoryStorage() });
  define(window, "sessionStorage", { value: memoryStorage() });

  const jar = new Map<string, string>();
  define(document, "cookie", {
    get: () => Array.from(jar, ([k, v]) => (k ? `${k}=${v}` : v)).join("; "),
    set: (text: string) => {
      const [pair, ...attrs] = String(text).split(";");
      const eq = pair.indexOf("=");
      const name = eq < 0 ? "" : pair.slice(0, eq).trim();
      const value = eq < 0 ? pair.trim() : pair.slice(eq + 1).trim();
      const expired = attrs.some((a) => {
        const [k, v = ""] = a.split("=");
        const key = k.trim().toLowerCase();
        if (key === "max-age") return Number(v) <= 0;
        if (key === "expires") return Date.parse(v) <= Date.now();
        return false;
      });
      if (expired) jar.delete(name);
      else jar.set(name, value);
    },
  });
  define(window, "indexedDB", { value: undefined });

  const underBase = (input: string | URL): string | URL => {
    try {
      const url = new URL(String(input), location.href);
      if (url.origin !== location.origin || url.pathname.startsWith(base) || url.pathname + "/" === base) return input;
      url.pathname = base + url.pathname.replace(/^\/+/, "");
      return url.href;
    } catch {
      return input;
    }
  };
  const realFetch = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    if (input instanceof Request) {
      const moved = underBase(input.url);
      return realFetch(moved === input.url ? input : new Request(moved, input), init);
    }
    return realFetch(underBase(input), init);
  };
  const open = XMLHttpRequest.prototype.open as (this: XMLHttpRequest, ...args: unknown[]) => void;
  XMLHttpRequest.prototype.open = function (this: XMLHttpRequest, method: string, url: string | URL, ...rest: unknown[]) {
    return open.call(this, method, underBase(url), ...rest);
  } as typeof XMLHttpRequest.prototype.open;
  const RealEventSource = window.EventSource;
  if (RealEventSource) {
    w.EventSource = class extends RealEventSource {
      constructor(url: string | URL, init?: EventSourceInit) {
        super(underBase(url), init);
      }
    };
  }

  const demoVideo = () => {
    const canvas = document.createElement("canvas");
    canvas.width = 640;
    canvas.height = 480;
    const g = canvas.getContext("2d")!;
    const draw = () => {
      const t = Date.now() / 1000;
      const grad = g.createLinearGradient(0, 0, 640, 480);
      grad.addColorStop(0, `hsl(${(t * 40) % 360}, 70%, 55%)`);
      grad.addColorStop(1, `hsl(${(t * 40 + 120) % 360}, 70%, 45%)`);
      g.fillStyle = grad;
      g.fillRect(0, 0, 640, 480);
      g.fillStyle = "#fff";
      g.font = "bold 36px sans-serif";
      g.textAlign = "center";
      g.fillText("데모 카메라", 320, 230);
      g.font = "24px sans-serif";
      g.fillText(new Date().toLocaleTimeString(), 320, 280);
    };
    draw();
    setInterval(draw, 100);
    return canvas.captureStream(15).getVideoTracks();
  };
  const silentAudio = () => {
    const ctx = new AudioContext();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    gain.gain.value = 0;
    const out = ctx.createMediaStreamDestination();
    osc.connect(gain).connect(out);
    osc.start();
    return out.stream.getAudioTracks();
  };
  const nav = navigator as Navigator & { mediaDevices?: MediaDevices };
  if (!nav.mediaDevices) define(navigator, "mediaDevices", { value: {} });
  const media = nav.mediaDevices as MediaDevices;
  const realGetUserMedia = media.getUserMedia ? media.getUserMedia.bind(media) : null;
  media.getUserMedia = async (constraints?: MediaStreamConstraints) => {
    if (realGetUserMedia) {
      try {
        return await realGetUserMedia(constraints);
      } catch {
        // no device, or no permission: fall back to the demo stream
      }
    }
    const tracks: MediaStreamTrack[] = [];
    if (constraints?.video) tracks.push(...demoVideo());
    if (constraints?.audio) tracks.push(...silentAudio());
    return new MediaStream(tracks);
  };

  const geo = navigator.geolocation;
  if (geo) {
    const approximate = async (): Promise<GeolocationPosition> => {
      let latitude = 37.5665;
      let longitude = 126.978;
      try {
        const r = await realFetch("https://get.geojs.io/v1/ip/geo.json", { signal: AbortSignal.timeout(4000) });
        const d = await r.json();
        const lat = Number(d.latitude);
        const lon = Number(d.longitude);
        if (Number.isFinite(lat) && Number.isFinite(lon)) {
          latitude = lat;
          longitude = lon;
        }
      } catch {
        // offline: Seoul
      }
      const coords = {
        latitude,
        longitude,
        accuracy: 5000,
        altitude: null,
        altitudeAccuracy: null,
        heading: null,
        speed: null,
      };
      return { coords: { ...coords, toJSON: () => coords }, timestamp: Date.now(), toJSON: () => ({ coords }) } as unknown as GeolocationPosition;
    };
    const realGet = geo.getCurrentPosition.bind(geo);
    const realWatch = geo.watchPosition.bind(geo);
    const realClear = geo.clearWatch.bind(geo);
    let nextId = 1_000_000;
    geo.getCurrentPosition = (success, _error, options) => {
      realGet(success, () => void approximate().then(success), { ...options, timeout: Math.min(options?.timeout ?? 8000, 8000) });
    };
    geo.watchPosition = (success, _error, options) => {
      let fallback = false;
      const id = realWatch(
        success,
        () => {
          if (fallback) return;
          fallback = true;
          void approximate().then(success);
        },
        { ...options, timeout: Math.min(options?.timeout ?? 8000, 8000) },
      );
      return id ?? nextId++;
    };
    geo.clearWatch = (id) => realClear(id);
  }
}
