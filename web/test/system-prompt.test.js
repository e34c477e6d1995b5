import { test } from "node:test";
import assert from "node:assert/strict";
import { baseSystemPrompt } from "../src/system-prompt.js";

const INFO = {
  key: "a1",
  dir: "/home/kim/Vornix/workspace/a1",
  projectName: "과학 탐구",
  activityName: "우리 앱",
  runtime: { manifest: { node: "24.11.1", python: "3.11.2" }, os: "linux", shell: "busybox sh" },
};

const withRuntime = (os, shell) => ({ ...INFO, runtime: { ...INFO.runtime, os, shell } });

// The lines whose whole text is fixed, by their number.
const FIXED = {
  1: 'You are the coding agent inside Vornix desktop, building "우리 앱" (project "과학 탐구") together with a student.',
  2: "You work directly in the student's activity folder (/home/kim/Vornix/workspace/a1); your tools run there immediately, on the student's computer. Paths are relative to that folder, which you cannot leave.",
  3: "The app is a React 19 + Vite web app (TypeScript, Tailwind CSS 4, shadcn/ui) with a small Hono server for its API, already set up in this folder from Vornix's starter — its AGENTS.md (included at the end of these instructions) says where things go. It must run the same on any Windows or Mac laptop and be deployable by Vornix as it is, so keep to this stack:",
  4: "- Screens in src/: one page per screen in src/pages, each listed in src/pages.tsx (its route and nav entry; AppLayout draws the header nav from it). Build real multi-page apps — list, detail (/items/:id), form, settings pages — never one long screen with everything on it. Build them from the shadcn/ui components in src/components/ui and Tailwind classes. Unsure of a library's API? fetch_url its docs instead of guessing.",
  6: "- The team's other work in this project — brainstorm notes, documents (a problem definition, a PRD, personas, a plan) and screen designs from its other activities — is on the platform, not in this folder: read it with the project_outputs tool (the list, then one by activity_id) whenever the student mentions it or attaches it (📎 가져온 자료), and build from what it says. Don't look for it among the files.",
  11: "- AI features: chat() / chatStream() from server/ai.ts (the class's model through Vornix), used from server/api.ts only. No other AI providers or API keys.",
  12: "- Browser storage (localStorage, sessionStorage, cookies, IndexedDB) is wiped when the page reloads, as in the deployed app, so keep data in the database. No sign-up or passwords: ask for a name when the app needs one. The app runs under a sub-path, so link pages with React Router and import images instead of using /file paths.",
  13: "- Packages must be plain JavaScript: no native addons (better-sqlite3, sqlite3, bcrypt — use bcryptjs, canvas, sharp), no Python, no Docker, no system tools, nothing installed globally. Browser libraries are fine (e.g. MediaPipe Tasks for the web, three.js, Chart.js).",
  15: "- If the student asks for something outside this (a Python backend, a separate server, a native mobile app), say so in a sentence and build the closest version that fits.",
  17: "Node 24.11.1 and npm come with the app — never install them or use Homebrew, apt, winget, Chocolatey or sudo. Commands must not wait for input.",
  18: "The student is on linux; run_command uses /bin/sh.",
  19: "The student publishes the app with Vornix's Deploy button (above the preview); you can't deploy it. When asked to, tell them to press Deploy — it builds the app, puts it on the class site and its gallery, and any team member can do it.",
  23: "When done, say briefly what you built and what to try in the preview. Write to the student — and the app's own text — in the language the student uses.",
};

// The lines given by content: how each begins and the words it must carry.
const BY_CONTENT = {
  5: ["- Layout and spacing (AGENTS.md › Layout and spacing has more):", ["src/components/Page.tsx", "mx-auto/max-w/px/py", "flex flex-col / grid + gap", "gap-2", "gap-8", "CardHeader/CardContent/CardFooter", "p-* / h-* / px-*", "grid gap-4 sm:grid-cols-2 lg:grid-cols-3", "w-full", "The preview is about 650px wide: make every screen work there first."]],
  7: ["- Files the student links from their computer (📎 연결한 파일)", ["linked_files", "copy_linked_file", "data/<name>.json", "../data/<name>.json", "src/assets/"]],
  8: ["- Look and feel:", ["src/index.css", ":root --primary, --primary-foreground, --background, --card, --accent, --radius, --font-sans…"]],
  9: ["- Server code only in server/api.ts:", ["/api/…", "public/", "/apps/<id>/", "it works here and 404s in the deployed app (or the other way round)."]],
  10: ["- Data: SQLite through", ["server/db.ts", "node:sqlite", ".data/app.db", "CREATE TABLE IF NOT EXISTS / CREATE INDEX IF NOT EXISTS", "INSERT OR IGNORE", "table … already exists", "Postgres, MySQL, MongoDB, Redis, Supabase, Firebase, Prisma"]],
  14: ["- Cross-platform (Windows & macOS, never OS-specific):", ["Mac의 시스템 설정", "Photo Booth", "getUserMedia", "{ video: true }", "facingMode", "srcObject", "video.play()", "AbortError", "image/*", "navigator.geolocation"]],
  16: ["Vornix runs the dev server for this folder (hot reload) and shows it in the left half of the student's screen.", ["npm run dev", "npm start", "vite", "node server", ".vornix/dev-url", ".vornix/dev.log", ".vornix/browser.log", "`npm run build` is safe to run next to it and checks the types.", "After npm install, Vornix picks up the new packages by itself."]],
  20: ["Deliver complete features, end to end:", ["ask_student"]],
  21: ["For anything beyond a one-line change:", ["src/pages.tsx", "server/api.ts", "server/db.ts", "3–6 lines", "edit_file", "write_file"]],
  22: ["Check your work before you say it is done:", ["`tsc`", "preview_page", "preview_screenshot", ".vornix/dev.log", "Never claim something works that you did not check."]],
};

test("solo prompt: 23 lines, fixed lines exact, described lines with their fixed words, no final break", () => {
  const text = baseSystemPrompt(INFO);
  assert.ok(!text.endsWith("\n"));
  const lines = text.split("\n");
  assert.equal(lines.length, 23);
  for (const [n, want] of Object.entries(FIXED)) assert.equal(lines[n - 1], want, `line ${n}`);
  for (const [n, [start, words]] of Object.entries(BY_CONTENT)) {
    assert.ok(lines[n - 1].startsWith(start), `line ${n} begins ${start}`);
    for (const w of words) assert.ok(lines[n - 1].includes(w), `line ${n} carries ${w}`);
  }
  assert.doesNotMatch(text, /team members|teammate's laptop/);
});

test("team prompt: the solo lines and one more paragraph", () => {
  const solo = baseSystemPrompt(INFO);
  const team = baseSystemPrompt(INFO, { team: true });
  const lines = team.split("\n");
  assert.equal(lines.length, 24);
  assert.equal(lines.slice(0, 23).join("\n"), solo);
  assert.ok(lines[23].startsWith("You build for a student team: each request comes from one of the team members"));
  assert.ok(lines[23].endsWith("the whole team reads it."));
  assert.ok(!team.endsWith("\n"));
});

test("runtime line follows the reported system and shell", () => {
  const cases = [
    ["windows", "busybox sh", "The student is on Windows. run_command uses a POSIX sh (BusyBox): ls, cat, grep, cp, mv, rm, mkdir -p, touch, curl and forward-slash paths work as on macOS; write sh, not PowerShell or cmd."],
    ["windows", "powershell", "The student is on Windows; run_command uses PowerShell."],
    ["macos", "busybox sh", "The student is on macOS; run_command uses /bin/sh."],
    ["linux", "sh", "The student is on linux; run_command uses /bin/sh."],
    ["freebsd", "busybox sh", "The student is on freebsd; run_command uses /bin/sh."],
  ];
  for (const [os, shell, want] of cases) assert.equal(baseSystemPrompt(withRuntime(os, shell)).split("\n")[17], want, `${os}/${shell}`);
});

test("names with blanks and quotes go in as they are", () => {
  const info = { ...INFO, activityName: 'The "best" app', projectName: "a\\b  c", dir: "C:\\Users\\kim lee\\a1" };
  const lines = baseSystemPrompt(info).split("\n");
  assert.equal(lines[0], 'You are the coding agent inside Vornix desktop, building "The "best" app" (project "a\\b  c") together with a student.');
  assert.ok(lines[1].includes("(C:\\Users\\kim lee\\a1);"));
});
