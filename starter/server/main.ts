import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { serve } from "@hono/node-server";
import { Hono } from "hono";
import api from "./api";

// The production server ("node dist/server.js"): the screens and the API under the base path.
const BASE = import.meta.env.BASE_URL;
const HOST = process.env.HOST || "127.0.0.1";
const PORT = Number(process.env.PORT) || 3000;
const PUBLIC = path.join(path.dirname(fileURLToPath(import.meta.url)), "public");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".txt": "text/plain; charset=utf-8",
  ".mp3": "audio/mpeg",
  ".mp4": "video/mp4",
  ".wasm": "application/wasm",
};

function sendFile(file: string): Response {
  const type = TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream";
  return new Response(fs.readFileSync(file), { headers: { "Content-Type": type } });
}

// A file of the built screens, or null; the path never leaves the public folder.
function publicFile(rel: string): string | null {
  let decoded: string;
  try {
    decoded = decodeURIComponent(rel);
  } catch {
    return null;
  }
  const file = path.resolve(PUBLIC, "." + path.posix.normalize("/" + decoded));
  if (file !== PUBLIC && !file.startsWith(PUBLIC + path.sep)) return null;
  try {
    if (fs.statSync(file).isFile()) return file;
    const index = path.join(file, "index.html");
    if (fs.statSync(index).isFile()) return index;
  } catch {
    // not there
  }
  return null;
}

const app = new Hono();

app.all("*", async (c) => {
  const url = new URL(c.req.url);
  const p = url.pathname;
  if (p === "/" || p + "/" === BASE) return c.redirect(BASE);
  if (!p.startsWith(BASE)) return c.json({ error: "Not found" }, 404);
  const rest = p.slice(BASE.length);
  if (rest === "api" || rest.startsWith("api/")) {
    url.pathname = "/" + rest;
    const req = c.req.raw;
    const body = req.method === "GET" || req.method === "HEAD" ? undefined : await req.arrayBuffer();
    return api.fetch(new Request(url, { method: req.method, headers: req.headers, body }));
  }
  const file = publicFile(rest) ?? path.join(PUBLIC, "index.html");
  return sendFile(file);
});

serve({ fetch: app.fetch, hostname: HOST, port: PORT }, (info) => {
  console.log(`Listening on http://${HOST}:${info.port}${BASE}`);
});
