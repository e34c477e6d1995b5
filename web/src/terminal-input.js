// Text an input method commits without a composition before it, as WebKitGTK does for an emoji typed
// as one key: the key comes as keyCode 229, the text goes into the widget's text area, and a
// composition end follows with no start. The widget sends such text twice: once as the key's change
// to its text area (which it reads a task after the key, when the text may or may not be there
// yet), and again at the composition's end, counted from where an earlier composition began (so
// more than the commit may go). Such an end is kept from the widget here, and the text goes to the
// shell once: a task after the end, after the widget's look at its text area, it is sent from here
// unless the widget has sent it since the key.
export function sendCommitsOnce(term, host) {
  const textarea = term.textarea;
  let composing = false;
  // What the widget sent lately, numbered; our own sends are left out.
  let sends = 0;
  const sent = [];
  let ours = false;
  term.onData((data) => {
    if (ours) return;
    sent.push({ n: sends++, data });
    if (sent.length > 64) sent.shift();
  });
  // The number of the widget's next send when the input method last took a key.
  let keyMark = null;
  textarea.addEventListener("keydown", (e) => {
    if (e.keyCode === 229 && !composing) keyMark = sends;
  });
  // On the host, in the capture phase: before the widget's own listeners on its text area.
  host.addEventListener(
    "compositionstart",
    () => {
      composing = true;
      keyMark = null;
    },
    true,
  );
  host.addEventListener(
    "compositionend",
    (e) => {
      if (composing) {
        composing = false;
        return;
      }
      e.stopPropagation();
      const text = e.data;
      const from = keyMark;
      keyMark = null;
      if (!text) return;
      setTimeout(() => {
        if (from != null && sent.some((s) => s.n >= from && s.data.includes(text))) return;
        ours = true;
        try {
          term.input(text, true);
        } finally {
          ours = false;
        }
      }, 0);
    },
    true,
  );
}
