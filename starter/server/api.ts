import { Hono } from "hono";

// Every API route lives here, on `app`. The browser calls them under "<base>api/", for example
// fetch(`${import.meta.env.BASE_URL}api/hello`). While developing, Vornix loads this file (and
// server/db.ts) afresh whenever the server code changes.
//
// To use the database, add `import { db } from "./db";` at the top, then for example:
//   app.get("/notes", (c) => c.json(db.prepare("SELECT * FROM notes ORDER BY id DESC").all()));
const app = new Hono().basePath("/api");

app.get("/hello", (c) => c.json({ message: "안녕하세요!" }));

app.notFound((c) => c.json({ error: "Not found" }, 404));

app.onError((err, c) => {
  console.error(err);
  return c.json({ error: err.message || "Server error" }, 500);
});

export default app;
