#!/usr/bin/env bash
# The CPU of a 200-page PDF's text as the agent's tools read it, against poppler's own pdftotext, in
# interleaved rounds in one run (bench_pdf_text): a text-dense PDF in Helvetica, and one in a Korean
# CID font read through poppler's CJK font data. Then doctext_cat's text beside pdftotext's, word
# for word, so that both are seen to read the same text.
# Usage: bench/pdf_text.sh [BUILD_DIR]   (default: build/; run scripts/build first)
#   ROUNDS (default 9), PAGES (default 200)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VORNIX_BUILD_DIR:-$root/build}}"
bench_bin="$build/bench/bench_pdf_text"
cat_bin="$build/bench/bench_doctext_cat"
[ -x "$bench_bin" ] && [ -x "$cat_bin" ] || cmake --build "$build" -j3 --target bench_pdf_text bench_doctext_cat
pages="${PAGES:-200}"
fixtures=()
for kind in dense korean; do
  pdf="$build/bench-fixtures/$kind-$pages.pdf"
  if [ ! -f "$pdf" ]; then
    mkdir -p "$(dirname "$pdf")"
    flag=()
    [ "$kind" = korean ] && flag=(--korean)
    /usr/bin/python3 "$root/bench/make_dense_pdf.py" "${flag[@]}" "$pdf.tmp" "$pages"
    mv "$pdf.tmp" "$pdf"
  fi
  fixtures+=("$pdf")
done
"$bench_bin" "${ROUNDS:-9}" "${fixtures[@]}"

# The same words in the same order (our text adds a heading per page and tidies the lines).
for pdf in "${fixtures[@]}"; do
  ours="$("$cat_bin" "$pdf" | grep -v '^## Page [0-9]*$' | tr -s ' \n\f' '\n\n\n' | sha256sum)"
  theirs="$(pdftotext -enc UTF-8 "$pdf" - | tr -s ' \n\f' '\n\n\n' | sha256sum)"
  if [ "$ours" != "$theirs" ]; then
    echo "$(basename "$pdf"): doctext_cat's words differ from pdftotext's" >&2
    exit 1
  fi
  echo "$(basename "$pdf"): doctext_cat and pdftotext give the same words"
done
