// Text an input method commits without a composition before it, as WebKitGTK does for an emoji typed
// as one key: the key comes as keyCode 229, the text goes into the widget's text area, and a
// composition end follows with no start. The widget sends such text twice: once as the key's change
// to its text area, and again at the composition's end, counted from where an earlier composition
// began (so more than the commit may go). Such an end is kept from the widget here, and the text
// goes to the shell once: by the widget's key path when a key brought it, else from here.
export function sendCommitsOnce(term, host) {
  const textarea = term.textarea;
  let composing = false;
  // A key the input method took, whose change to the text area the widget has yet to send.
  let keyPending = false;
  // Listened to on the text area after the widget, so that the flag drops just after the widget's
  // own look at the text area, which it makes in a task of the same kind.
  textarea.addEventListener("keydown", (e) => {
    if (e.keyCode !== 229 || composing) return;
    keyPending = true;
    setTimeout(() => {
      keyPending = false;
    }, 0);
  });
  // On the host, in the capture phase: before the widget's own listeners on its text area.
  host.addEventListener("compositionstart", () => (composing = true), true);
  host.addEventListener(
    "compositionend",
    (e) => {
      if (composing) {
        composing = false;
        return;
      }
      e.stopPropagation();
      if (!keyPending && e.data) term.input(e.data, true);
    },
    true,
  );
}
