import fs from "node:fs";
import path from "node:path";
import { DatabaseSync, type StatementSync } from "node:sqlite";

// The whole database schema. Change it here: when the server loads this file (while developing,
// right after the change), a changed table is rebuilt with its rows (columns that stay keep their
// values), after a copy of the database went to "backups".
export const SCHEMA = `
CREATE TABLE notes (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  text TEXT NOT NULL,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
`;

const KEEP_BACKUPS = 5;

// "app.db" in VORNIX_DATA_DIR, else in ".data" under the working folder.
export function dataDir(): string {
  return process.env.VORNIX_DATA_DIR || path.join(process.cwd(), ".data");
}

// The app's database, "app.db" in the data folder, brought to SCHEMA when this file loads.
// db.prepare(sql) gives statements whose rows are plain objects.
export const db: DatabaseSync = open(path.join(dataDir(), "app.db"));

function open(file: string): DatabaseSync {
  // A reload of this file (the dev server does that after a change) replaces the connection.
  const slot = globalThis as { __vornixDb?: DatabaseSync };
  if (slot.__vornixDb?.isOpen) slot.__vornixDb.close();
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const existed = fs.existsSync(file);
  const c = new DatabaseSync(file);
  c.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
  migrate(c, file, existed);
  const prepare = c.prepare.bind(c);
  c.prepare = (sql: string) => plainRows(prepare(sql));
  slot.__vornixDb = c;
  return c;
}

type Row = Record<string, unknown>;

// node:sqlite's rows have no prototype, so they lack toString, hasOwnProperty and friends and
// surprise code that expects ordinary objects: hand them out as plain objects.
function plain<T>(row: T): T {
  return row && typeof row === "object" ? ({ ...row } as T) : row;
}

function plainRows(statement: StatementSync): StatementSync {
  const get = statement.get.bind(statement) as (...args: unknown[]) => Row | undefined;
  const all = statement.all.bind(statement) as (...args: unknown[]) => Row[];
  const iterate = statement.iterate.bind(statement) as (...args: unknown[]) => Iterable<Row>;
  statement.get = ((...args: unknown[]) => plain(get(...args))) as StatementSync["get"];
  statement.all = ((...args: unknown[]) => all(...args).map(plain)) as StatementSync["all"];
  statement.iterate = ((...args: unknown[]) =>
    (function* () {
      for (const row of iterate(...args)) yield plain(row);
    })()) as unknown as StatementSync["iterate"];
  return statement;
}

type SchemaRow = { type: string; name: string; tbl_name: string; sql: string | null };

function objects(c: DatabaseSync): SchemaRow[] {
  return c
    .prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid")
    .all() as SchemaRow[];
}

function quote(name: string): string {
  return '"' + name.replaceAll('"', '""') + '"';
}

// Brings the file's tables to the schema: the schema is made in memory first, so both sides
// carry SQLite's own form of each statement and can be compared as text.
function migrate(c: DatabaseSync, file: string, existed: boolean) {
  const target = new DatabaseSync(":memory:");
  target.exec(SCHEMA);
  const wanted = objects(target);
  target.close();

  const have = new Map(objects(c).map((o) => [o.name, o]));
  const changed = wanted.filter((o) => o.type === "table" && have.has(o.name) && have.get(o.name)!.sql !== o.sql);
  const missing = wanted.filter((o) => !have.has(o.name));
  if (changed.length === 0 && missing.length === 0) return;

  if (existed && changed.length > 0) backup(c, file);

  c.exec("PRAGMA foreign_keys = OFF");
  c.exec("BEGIN");
  try {
    for (const t of changed) {
      const old = `${t.name}__old`;
      const oldCols = (c.prepare(`PRAGMA table_info(${quote(t.name)})`).all() as { name: string }[]).map((r) => r.name);
      c.exec(`ALTER TABLE ${quote(t.name)} RENAME TO ${quote(old)}`);
      c.exec(t.sql!);
      const newCols = (c.prepare(`PRAGMA table_info(${quote(t.name)})`).all() as { name: string }[]).map((r) => r.name);
      const common = newCols.filter((n) => oldCols.includes(n)).map(quote).join(", ");
      if (common) c.exec(`INSERT INTO ${quote(t.name)} (${common}) SELECT ${common} FROM ${quote(old)}`);
      c.exec(`DROP TABLE ${quote(old)}`);
    }
    // Indexes, views and triggers of rebuilt tables went with the old table: make what is missing.
    const now = new Set(objects(c).map((o) => o.name));
    for (const o of wanted) if (!now.has(o.name) && o.sql) c.exec(o.sql);
    c.exec("COMMIT");
  } catch (err) {
    c.exec("ROLLBACK");
    throw new Error(`database schema change failed (a copy is in backups): ${(err as Error).message}`);
  } finally {
    c.exec("PRAGMA foreign_keys = ON");
  }
}

// A copy of the database in "backups" beside it; the newest copies are kept.
function backup(c: DatabaseSync, file: string) {
  const dir = path.join(path.dirname(file), "backups");
  fs.mkdirSync(dir, { recursive: true });
  const stamp = new Date().toISOString().replace(/[-:]/g, "").replace("T", "-").replace(/\..*/, "");
  let target = path.join(dir, `app-${stamp}.db`);
  for (let n = 2; fs.existsSync(target); n++) target = path.join(dir, `app-${stamp}-${n}.db`);
  c.exec(`VACUUM INTO '${target.replaceAll("'", "''")}'`);
  const copies = fs
    .readdirSync(dir)
    .filter((f) => f.startsWith("app-") && f.endsWith(".db"))
    .map((f) => ({ f, t: fs.statSync(path.join(dir, f)).mtimeMs }))
    .sort((a, b) => b.t - a.t || b.f.localeCompare(a.f));
  for (const old of copies.slice(KEEP_BACKUPS)) fs.rmSync(path.join(dir, old.f), { force: true });
}
