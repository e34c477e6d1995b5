// A stand-in for the program's bridge, run inside the page before its scripts. It records every
// invoke, answers from a script of replies, and lets the test fire events. Given the page contract
// (config.contract), it rejects what the program's dispatcher rejects, with the dispatcher's texts:
// an unknown command, a missing key, a value of the wrong kind; and it refuses to listen to an
// event the program never emits. Self-contained: it is turned into source text and injected, so it
// may use nothing from outside its body.
export function installFakeBridge(config) {
  const state = {
    calls: [],
    replies: { ...(config.replies || {}) },
    held: [],
    listeners: {},
  };

  const contract = config.contract || null;

  // The value as the program's JSON reader names it in a mismatch.
  function describe(v) {
    if (v === null) return "null";
    if (typeof v === "boolean") return "boolean `" + v + "`";
    if (typeof v === "number") return (Number.isInteger(v) ? "integer `" : "floating point `") + v + "`";
    if (typeof v === "string") return "string " + JSON.stringify(v);
    return Array.isArray(v) ? "sequence" : "map";
  }
  function kindError(kind, v) {
    const invalid = (expected) => "invalid type: " + describe(v) + ", expected " + expected;
    switch (kind) {
      case "text":
        return typeof v === "string" ? null : invalid("a string");
      case "optional_text":
        return v === null || typeof v === "string" ? null : invalid("a string");
      case "optional_bool":
        return v === null || typeof v === "boolean" ? null : invalid("a boolean");
      case "u32":
      case "u16": {
        if (typeof v !== "number" || !Number.isInteger(v)) return invalid(kind);
        const max = kind === "u32" ? 4294967295 : 65535;
        return v >= 0 && v <= max ? null : "invalid value: integer `" + v + "`, expected " + kind;
      }
      case "text_list":
        if (!Array.isArray(v)) return invalid("a sequence");
        for (const item of v) if (typeof item !== "string") return "invalid type: " + describe(item) + ", expected a string";
        return null;
    }
    return null;
  }
  // The dispatcher's rejection of the call, or null when it would run.
  function rejection(name, args) {
    if (!contract) return null;
    const command = contract.commands.find((c) => c.name === name);
    if (!command) return "Command " + name + " not found";
    const given = args && typeof args === "object" && !Array.isArray(args) ? args : {};
    for (const arg of command.args) {
      if (arg.kind === "state") continue;
      const frame = "invalid args `" + arg.key + "` for command `" + name + "`: ";
      if (!(arg.key in given)) {
        if (arg.kind === "optional_text" || arg.kind === "optional_bool") continue;
        return frame + "command " + name + " missing required key " + arg.key;
      }
      const wrong = kindError(arg.kind, given[arg.key]);
      if (wrong) return frame + wrong;
    }
    return null;
  }

  // A reply is { value }, { error } or { hold: true } (answered later with resolveHeld/rejectHeld).
  function answer(name, args) {
    const refused = rejection(name, args);
    if (refused) return Promise.reject(refused);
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
      // What crosses the bridge is JSON: keys whose value is undefined do not arrive.
      const sent = JSON.parse(JSON.stringify(args ?? {}));
      state.calls.push({ name, args: sent });
      return answer(name, sent);
    },
    listen(event, handler) {
      if (contract && !contract.events.includes(event)) throw new Error("the program emits no event " + event);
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
