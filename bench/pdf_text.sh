#!/usr/bin/env bash
# Times the program's PDF text (doctext_cat: the helper process, framing and tidying) against
# poppler's own pdftotext on a 200-page text-dense PDF, side by side in one hyperfine run.
# Usage: bench/pdf_text.sh [BUILD_DIR]   (default: build/; run scripts/build first)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VORNIX_BUILD_DIR:-$root/build}}"
cat_bin="$build/bench/bench_doctext_cat"
[ -x "$cat_bin" ] || cmake --build "$build" -j4 --target bench_doctext_cat
pdf="$build/bench-fixtures/dense-200.pdf"
if [ ! -f "$pdf" ]; then
  mkdir -p "$(dirname "$pdf")"
  /usr/bin/python3 "$root/bench/make_dense_pdf.py" "$pdf.tmp" 200
  mv "$pdf.tmp" "$pdf"
fi
json="$build/bench-fixtures/pdf_text.json"
hyperfine -N --warmup "${WARMUP:-2}" --runs "${RUNS:-15}" --export-json "$json" \
  -n doctext_cat "$cat_bin $pdf" \
  -n pdftotext "pdftotext -enc UTF-8 $pdf -"
/usr/bin/python3 - "$json" <<'PY'
import json, sys
results = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
wall = {k: x["mean"] for k, x in results.items()}
# CPU time (user + system, the helper process included) holds still on a loaded machine, where the
# wall time mostly measures the wait for a core.
cpu = {k: x["user"] + x["system"] for k, x in results.items()}
print(f"doctext_cat / pdftotext wall time = {wall['doctext_cat'] / wall['pdftotext']:.3f} (goal <= 1.1)")
print(f"doctext_cat / pdftotext CPU time = {cpu['doctext_cat'] / cpu['pdftotext']:.3f} (goal <= 1.2)")
PY
