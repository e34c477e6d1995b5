// Work gathered until the next frame and done there once per key: a burst of changes within one
// frame (streamed text, step updates) costs one redraw each. Returns `later(key, value)`; at the
// frame `run(key, value)` gets each key once, with the value given last, in the order keys came.
export function frameBatch(run) {
  const pending = new Map();
  let asked = false;
  return (key, value) => {
    pending.set(key, value);
    if (asked) return;
    asked = true;
    requestAnimationFrame(() => {
      asked = false;
      const jobs = [...pending];
      pending.clear();
      for (const [k, v] of jobs) run(k, v);
    });
  };
}
