// The page's side of the bridge. The program injects `globalThis.__VORNIX__` with
// invoke(name, args) -> Promise and listen(event, handler) -> unlisten function.
// Tests replace it with a fake before importing the page modules.

function bridge() {
  const b = globalThis.__VORNIX__;
  if (!b) throw new Error("bridge not available");
  return b;
}

export function invoke(name, args = {}) {
  try {
    return bridge().invoke(name, args);
  } catch (e) {
    return Promise.reject(String(e && e.message ? e.message : e));
  }
}

export function listen(event, handler) {
  return bridge().listen(event, handler);
}

// The program's version text, which the shell puts beside invoke and listen.
export function version() {
  const v = bridge().version;
  return typeof v === "function" ? v() : v;
}
