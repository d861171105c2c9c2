#!/bin/sh
# Runs one libFuzzer target (or every one) for a bounded time under ASan+UBSan.
#   scripts/fuzz.sh TARGET SECONDS     TARGET: vup_file, disk_image, bad_block_table, page,
#                                      report_loader, intel_hex, or all (each in turn, SECONDS each)
# Builds the clang fuzz build (preset fuzz, build/fuzz) when needed. The seed corpus of a
# target is tests/fuzz/corpus/TARGET; what a run learns is kept in build/fuzz/corpus/TARGET
# so the tree stays clean. A finding ends the script with status 1 and prints the input
# that reproduces it, with the command that replays it.
set -eu
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: scripts/fuzz.sh TARGET|all SECONDS" >&2; exit 2; }
TARGETS="vup_file disk_image bad_block_table page report_loader intel_hex"
if [ "$1" = all ]; then
  set -- "$TARGETS" "$2"
fi
[ -f build/fuzz/CMakeCache.txt ] || cmake --preset fuzz >/dev/null
for t in $1; do
  [ -d "tests/fuzz/corpus/$t" ] || { echo "fuzz.sh: no target '$t'" >&2; exit 2; }
  mkdir -p build/fuzz/findings
  cmake --build --preset fuzz --target "fuzz_$t" >build/fuzz/findings/build.log 2>&1 ||
    { cat build/fuzz/findings/build.log; exit 1; }
done
status=0
for t in $1; do
  work="build/fuzz/corpus/$t"
  findings="build/fuzz/findings/$t"
  mkdir -p "$work" "$findings"
  log="build/fuzz/findings/$t.log"
  echo "== fuzz_$t for $2 s"
  touch "$findings/.started"  # findings of earlier runs stay, but only this run's are shown
  if build/fuzz/tests/fuzz/fuzz_"$t" -max_total_time="$2" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$findings/" "$work" "tests/fuzz/corpus/$t" \
      >"$log" 2>&1; then
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|cov: ' "$log" | tail -n 3
  else
    status=1
    tail -n 60 "$log"
    for f in $(find "$findings" -type f -newer "$findings/.started"); do
      echo "fuzz_$t finding: $f"
      od -A d -t x1 "$f" | head -n 40
      echo "the whole input, base64 (base64 -d >input):"
      base64 "$f"
      echo "replay: build/fuzz/tests/fuzz/fuzz_$t $f"
    done
  fi
done
exit $status
