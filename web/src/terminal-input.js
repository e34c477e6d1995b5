// Text an input method or the desktop's emoji chooser puts into the terminal with no typed key
// behind it, which the widget sends twice or not at all:
// - WebKitGTK commits an emoji typed as one key with no composition: the key comes as keyCode 229,
//   the text goes into the widget's text area, and a composition end follows with no start. The
//   widget sends the text as the key's change to its text area (read a task after the key, when it
//   may or may not be there yet) and again at the composition's end, counted from where an earlier
//   composition began (so more than the commit may go). Such an end is kept from the widget here.
// - The emoji chooser (Ctrl+.) has the keyboard while it is open, so the widget never sees the
//   shortcut's keys come up, and it then takes the chosen emoji for the input of a key it handled.
// Either text goes to the shell once: a task later, after the widget's own look at its text area,
// it is sent from here unless the widget has sent it since the key that brought it.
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
  // Whether a key is down in the text area: one that went down while it had the keyboard and has
  // not come up.
  let keyDown = false;
  textarea.addEventListener("keydown", (e) => {
    keyDown = true;
    if (e.keyCode === 229 && !composing) keyMark = sends;
  });
  textarea.addEventListener("keyup", () => (keyDown = false));
  textarea.addEventListener("blur", () => (keyDown = false));
  const sendOnce = (text, from) =>
    setTimeout(() => {
      if (from != null && sent.some((s) => s.n >= from && s.data.includes(text))) return;
      ours = true;
      try {
        term.input(text, true);
      } finally {
        ours = false;
      }
    }, 0);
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
      const from = keyMark;
      keyMark = null;
      if (e.data) sendOnce(e.data, from);
    },
    true,
  );
  // Typed text with no key down: the widget may take it or not; before the widget's listener.
  host.addEventListener(
    "input",
    (e) => {
      if (!composing && !keyDown && e.inputType === "insertText" && e.data) sendOnce(e.data, sends);
    },
    true,
  );
}
