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

// The program's version text, which the shell puts beside invoke and listen. A shell without it
// gets the version the page was built with (both come from the same release).
export function version() {
  const b = globalThis.__VORNIX__;
  const v = b && b.version;
  if (typeof v === "function") return v();
  if (typeof v === "string") return v;
  return typeof __PAGE_VERSION__ === "string" ? __PAGE_VERSION__ : "";
}
