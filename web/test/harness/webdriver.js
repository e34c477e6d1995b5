// A small WebDriver client for driving the real program window through WebKitWebDriver. The
// program must be started with --automation so that it lets the driver in.
import { spawn } from "node:child_process";
import { createServer } from "node:net";
import { writeFileSync } from "node:fs";

const DRIVER = process.env.VORNIX_WEBDRIVER || "/usr/bin/WebKitWebDriver";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Starts the driver and a session on the given program. env is the program's environment (the
// driver passes its own on to the program it starts).
export async function startWindow({ binary, args = [], env = process.env, timeoutMs = 30_000 }) {
  const port = await freePort();
  const driver = spawn(DRIVER, [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "ignore", "pipe"] });
  let driverLog = "";
  driver.stderr.on("data", (d) => (driverLog += d));
  const base = `http://127.0.0.1:${port}`;

  async function call(method, path, body) {
    const res = await fetch(base + path, {
      method,
      headers: body ? { "content-type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error} ${json.value?.message}`);
    return json.value;
  }

  // The driver needs a moment to listen.
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      await call("GET", "/status");
      break;
    } catch (e) {
      if (Date.now() > deadline || driver.exitCode !== null) {
        driver.kill();
        throw new Error("WebKitWebDriver did not start: " + driverLog);
      }
      await pause(50);
    }
  }

  let session;
  try {
    session = await call("POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation", ...args] } } },
    });
  } catch (e) {
    driver.kill();
    throw new Error(e.message + "\n" + driverLog);
  }
  const sid = `/session/${session.sessionId}`;

  const win = {
    execute: (script, ...scriptArgs) => call("POST", `${sid}/execute/sync`, { script, args: scriptArgs }),
    executeAsync: (script, ...scriptArgs) => call("POST", `${sid}/execute/async`, { script, args: scriptArgs }),
    async find(css) {
      const el = await call("POST", `${sid}/element`, { using: "css selector", value: css });
      return el[ELEMENT];
    },
    async click(css) {
      await call("POST", `${sid}/element/${await win.find(css)}/click`, {});
    },
    // Polls a script until it answers something truthy; answers that value.
    async waitFor(script, { timeout = 15_000, what = script } = {}) {
      const end = Date.now() + timeout;
      for (;;) {
        const v = await win.execute(script);
        if (v) return v;
        if (Date.now() > end) throw new Error("timed out waiting for: " + what);
        await pause(50);
      }
    },
    async screenshot(path) {
      const png = await call("GET", `${sid}/screenshot`);
      writeFileSync(path, Buffer.from(png, "base64"));
      return path;
    },
    async close() {
      try {
        await call("DELETE", sid);
      } finally {
        driver.kill();
      }
    },
  };
  return win;
}
