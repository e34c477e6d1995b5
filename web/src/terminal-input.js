// Text typed through an input method goes to the shell from here, once per commit, and the widget
// keeps only the keys it turns into bytes itself (letters, Enter, Backspace, arrows, Ctrl+ keys).
//
// The widget reads composed text back from its text area a task after the composition ends and
// again when the next key comes, counting from where the composition began. With the web view's
// input method the text area also gains text that never reaches the shell as such (a cancelled
// composition, a commit that ends one composition and starts the next, a space the editor turned
// into U+00A0), so that reading sent earlier words again, text erased since, or part of a syllable
// after the key that followed it. The events themselves say what was committed:
// - an input method commits with a composition end that carries the text (with WebKitGTK, also a
//   commit that had no composition: an emoji typed as one key);
// - a key the input method passes on (Space, Enter, Ctrl+U after ibus-hangul committed the
//   syllable) comes after its commit as an ordinary key, which the widget handles;
// - text inserted by no key the widget handled (the desktop's emoji chooser, which has the keyboard
//   while it is open) comes as an input event alone.
// So composition events, keys the input method took (keyCode 229) and text insertions are kept
// from the widget, and each commit is sent when its event comes, before any key that follows it.
export function sendCommitsOnce(term, host) {
  const textarea = term.textarea;
  const view = term.element.querySelector(".composition-view");
  // The widget's own sends, counted; ours are left out.
  let sends = 0;
  let ours = false;
  term.onData(() => {
    if (!ours) sends++;
  });
  const send = (text) => {
    ours = true;
    try {
      term.input(text, true);
    } finally {
      ours = false;
    }
  };
  // The widget's send count when the current key's keypress came, until its text is inserted:
  // the widget sends a printable key's character from the keypress.
  let keypressMark = null;

  const showComposition = (text) => {
    if (!view) return;
    view.textContent = text;
    view.classList.toggle("active", text !== "");
    if (!text) return;
    // Over the cursor cell, as the widget places it.
    const screen = term.element.querySelector(".xterm-screen");
    const buffer = term.buffer.active;
    const width = screen.clientWidth / term.cols;
    const height = screen.clientHeight / term.rows;
    view.style.left = `${Math.min(buffer.cursorX, term.cols - 1) * width}px`;
    view.style.top = `${buffer.cursorY * height}px`;
    view.style.height = view.style.lineHeight = `${height}px`;
    view.style.fontFamily = term.options.fontFamily;
    view.style.fontSize = `${term.options.fontSize}px`;
  };

  // On the host, in the capture phase: before the widget's own listeners on its text area.
  const capture = (type, handler) =>
    host.addEventListener(
      type,
      (e) => {
        if (e.target === textarea) handler(e);
      },
      true,
    );
  capture("compositionstart", (e) => {
    e.stopPropagation();
    showComposition("");
  });
  capture("compositionupdate", (e) => {
    e.stopPropagation();
    showComposition(e.data || "");
  });
  capture("compositionend", (e) => {
    e.stopPropagation();
    showComposition("");
    if (e.data) send(e.data);
  });
  capture("keydown", (e) => {
    keypressMark = null;
    if (e.keyCode === 229) e.stopPropagation();
  });
  capture("keypress", () => (keypressMark = sends));
  // A key's text comes before the key goes up; text after that, or after the emoji chooser took
  // the keyboard, belongs to no key.
  capture("keyup", () => (keypressMark = null));
  capture("blur", () => (keypressMark = null));
  capture("input", (e) => {
    e.stopPropagation();
    const sentByKey = keypressMark !== null && sends > keypressMark;
    keypressMark = null;
    if (e.inputType === "insertText" && e.data && !sentByKey) send(e.data);
  });
}
