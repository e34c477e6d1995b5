// A stand-in for the program's bridge, run inside the page before its scripts. It records every
// invoke, answers from a script of replies, and lets the test fire events. Self-contained: it is
// turned into source text and injected, so it may use nothing from outside its body.
export function installFakeBridge(config) {
  const state = {
    calls: [],
    replies: { ...(config.replies || {}) },
    held: [],
    listeners: {},
  };

  // A reply is { value }, { error } or { hold: true } (answered later with resolveHeld/rejectHeld).
  function answer(name, args) {
    const r = state.replies[name];
    if (r && r.hold) {
      return new Promise((resolve, reject) => state.held.push({ name, args, resolve, reject }));
    }
    if (r && "error" in r) return Promise.reject(r.error);
    return Promise.resolve(r && "value" in r ? structuredClone(r.value) : null);
  }

  globalThis.__VORNIX__ = {
    version: config.version ?? undefined,
    invoke(name, args = {}) {
      state.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? {})) });
      return answer(name, args);
    },
    listen(event, handler) {
      (state.listeners[event] ||= []).push(handler);
      return () => {
        state.listeners[event] = state.listeners[event].filter((h) => h !== handler);
      };
    },
  };

  function takeHeld(name) {
    const i = state.held.findIndex((h) => h.name === name);
    if (i < 0) throw new Error("no held call of " + name);
    return state.held.splice(i, 1)[0];
  }

  globalThis.__fakeBridge = {
    calls: () => state.calls,
    script: (name, reply) => {
      state.replies[name] = reply;
    },
    // Fires an event at every handler; answers how many handlers got it.
    emit(event, payload) {
      const hs = state.listeners[event] || [];
      for (const h of hs) h(structuredClone(payload));
      return hs.length;
    },
    listening: (event) => (state.listeners[event] || []).length > 0,
    heldCount: (name) => state.held.filter((h) => h.name === name).length,
    resolveHeld: (name, value) => takeHeld(name).resolve(value),
    rejectHeld: (name, error) => takeHeld(name).reject(error),
  };
}
