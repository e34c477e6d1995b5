#!/usr/bin/env bash
# Times reading a 100,000-cell xlsx (10,000 × 10: numbers, shared strings, dates) to CSV with
# sheet_csv against inflating the two parts any reader has to inflate (unzip -p), side by side in
# one hyperfine run.
# Usage: bench/sheet_read.sh [BUILD_DIR]   (default: build/; run scripts/build first)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VORNIX_BUILD_DIR:-$root/build}}"
csv_bin="$build/bench/bench_sheet_csv"
[ -x "$csv_bin" ] || cmake --build "$build" -j4 --target bench_sheet_csv
xlsx="$build/bench-fixtures/cells-100k.xlsx"
if [ ! -f "$xlsx" ]; then
  mkdir -p "$(dirname "$xlsx")"
  /usr/bin/python3 "$root/bench/make_big_xlsx.py" "$xlsx.tmp"
  mv "$xlsx.tmp" "$xlsx"
fi
json="$build/bench-fixtures/sheet_read.json"
hyperfine --warmup "${WARMUP:-2}" --runs "${RUNS:-15}" --export-json "$json" \
  -n sheet_csv "$csv_bin $xlsx > /dev/null" \
  -n unzip "unzip -p $xlsx xl/worksheets/sheet1.xml xl/sharedStrings.xml > /dev/null"
/usr/bin/python3 - "$json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
r = {x["command"]: x["mean"] for x in results}
cpu = {x["command"]: x["user"] + x["system"] for x in results}
print(f"sheet_csv / unzip = {r['sheet_csv'] / r['unzip']:.3f} wall, {cpu['sheet_csv'] / cpu['unzip']:.3f} CPU (goal <= 2.5 CPU)")
PY
