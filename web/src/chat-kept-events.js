// Events of runs not followed yet, kept per run id until someone asks for them.

// Kept per id until someone asks for them: at most 8 ids (the oldest id goes first) and 5,000
// events each (later ones are dropped).
export const KEPT_IDS = 8;
export const KEPT_EVENTS = 5000;

export function keepEvent(kept, event) {
  const id = event.id;
  let list = kept.get(id);
  if (!list) {
    if (kept.size >= KEPT_IDS) kept.delete(kept.keys().next().value);
    list = [];
    kept.set(id, list);
  }
  if (list.length < KEPT_EVENTS) list.push(event);
}

export function takeEvents(kept, id) {
  const list = kept.get(id) || [];
  kept.delete(id);
  return list;
}
