#!/usr/bin/env bash
# Reads 100,000-cell xlsx files to CSV (sheet_csv --rounds) against inflating the two parts any
# reader has to inflate (unzip -p), interleaved over ROUNDS rounds in one run: a 10,000 × 10 sheet
# of numbers, shared strings and dates; a class register of the same size (numbers, shared strings,
# inline strings, dates, booleans) as our fixture script writes it, and the same register as
# openpyxl writes it. Beside them a sparse sheet (60 cells over A1:DZ32770): its time and peak
# memory. Then small files of one 1 MiB text over many cells (an xlsx shared string named by 50,
# 200 and 800 cells; an ods cell repeated over 50, 200, 800 and 5,000,000 columns), and small files
# that unpack into millions of shared strings or cells: time (CPU for those), peak memory and what
# each gives (the CSV's size, or the error).
# Usage: bench/sheet_read.sh [BUILD_DIR]   (default: build/; run scripts/build first)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-${VORNIX_BUILD_DIR:-$root/build}}"
csv_bin="$build/bench/bench_sheet_csv"
[ -x "$csv_bin" ] || cmake --build "$build" -j4 --target bench_sheet_csv
fixture() {  # fixture FILE [make_big_xlsx.py option...]: made once
  local file="$build/bench-fixtures/$1"
  shift
  if [ ! -f "$file" ]; then
    mkdir -p "$(dirname "$file")"
    /usr/bin/python3 "$root/bench/make_big_xlsx.py" "$@" "$file.tmp"
    mv "$file.tmp" "$file"
  fi
  echo "$file"
}
xlsx="$(fixture cells-100k.xlsx)"
school="$(fixture school-100k.xlsx --school)"
school_openpyxl="$(fixture school-100k-openpyxl.xlsx --school-openpyxl)"
sparse="$(fixture sparse-60.xlsx --sparse)"
"$csv_bin" --rounds "${ROUNDS:-15}" "$xlsx" "$school" "$school_openpyxl"
# The same with malloc's memory on transparent huge pages: on a virtual machine a fresh 4 KiB page
# can cost tens of microseconds. The cells already lie in large pages; what malloc still gives a
# read (the texts of its cells, the table of repeated ones) is what this changes.
echo "with GLIBC_TUNABLES=glibc.malloc.hugetlb=1:"
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$csv_bin" --rounds "${ROUNDS:-15}" "$xlsx" "$school" "$school_openpyxl"
started=$(date +%s%N)
"$csv_bin" "$sparse" >/dev/null
echo "sparse sheet: $((($(date +%s%N) - started) / 1000000)) ms"
# Peak resident memory of the sparse read: the program's own footing plus its 4 MB of CSV.
peak_kb="$(/usr/bin/time -f %M "$csv_bin" "$sparse" 2>&1 >/dev/null | tail -1)"
echo "sparse sheet: peak RSS $((peak_kb / 1024)) MB"

# One long text over many cells: held once, and refused past the bound on a sheet's text.
for shape in "shared 50 xlsx" "shared 200 xlsx" "shared 800 xlsx" "repeat 50 ods" "repeat 200 ods" \
  "repeat 800 ods" "repeat 5000000 ods"; do
  read -r kind count ext <<<"$shape"
  file="$(fixture "$kind-$count.$ext" "--$kind" "$count")"
  out="$(mktemp)"
  /usr/bin/time -o "$out.time" -f "%M %e" "$csv_bin" "$file" 2>"$out.err" | wc -c >"$out" || true
  read -r peak_kb seconds < <(tail -1 "$out.time")  # after "Command exited with non-zero status"
  result="$(cat "$out") bytes of CSV"
  [ -s "$out.err" ] && result="$(head -1 "$out.err")"
  LC_ALL=C printf '%-24s %5s KB, peak RSS %5d MB, %5.2f s: %s\n' "$(basename "$file")" "$(($(stat -c %s "$file") / 1024))" \
    $((peak_kb / 1024)) "$seconds" "$result"
  rm -f "$out" "$out.err" "$out.time"
done

# Millions of shared strings or cells from a few hundred kilobytes, and a sheet part larger than a
# part held whole may be: peak memory and CPU seconds.
for kind in strings-xlsb strings empty-strings text-cells strings-and-cells big-part; do
  ext=xlsx
  [ "$kind" = strings-xlsb ] && ext=xlsb
  file="$(fixture "unpacking-$kind.$ext" --unpacking "$kind")"
  out="$(mktemp)"
  /usr/bin/time -o "$out.time" -f "%M %U %S" "$csv_bin" "$file" 2>"$out.err" | wc -c >"$out" || true
  read -r peak_kb user sys < <(tail -1 "$out.time")
  result="$(cat "$out") bytes of CSV"
  [ -s "$out.err" ] && result="$(head -1 "$out.err")"
  LC_ALL=C printf '%-34s %5s KB, peak RSS %5d MB, %5s s CPU: %s\n' "$(basename "$file")" \
    "$(($(stat -c %s "$file") / 1024))" $((peak_kb / 1024)) "$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')" \
    "$result"
  rm -f "$out" "$out.err" "$out.time"
done
