import { Hono } from "hono";
import { db } from "./db";

// Every API route lives here. The browser calls them under "<base>api/", for example
// fetch(`${import.meta.env.BASE_URL}api/hello`). While developing, Vornix loads this file
// afresh whenever the server code changes.
export const api = new Hono().basePath("/api");

api.get("/hello", (c) => c.json({ message: "안녕하세요!" }));

// A sample of the database: the notes table of server/db.ts.
api.get("/notes", (c) => {
  const rows = db().prepare("SELECT id, text, created_at FROM notes ORDER BY id DESC").all();
  return c.json(rows);
});

api.post("/notes", async (c) => {
  const body = await c.req.json<{ text?: unknown }>().catch(() => ({ text: undefined }));
  const text = typeof body.text === "string" ? body.text.trim() : "";
  if (!text) return c.json({ error: "text is required" }, 400);
  const result = db().prepare("INSERT INTO notes (text) VALUES (?)").run(text);
  return c.json({ id: Number(result.lastInsertRowid), text }, 201);
});

api.notFound((c) => c.json({ error: "Not found" }, 404));

api.onError((err, c) => {
  console.error(err);
  return c.json({ error: err.message || "Server error" }, 500);
});

export default api;
