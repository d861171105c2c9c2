#!/usr/bin/env bash
# Wall time of cardwright-cli make on several simulated programmers at once, against the
# slowest of the same programmers run one at a time, with the simulator's timing model on
# (so that the programmers, not the host, set the pace, as real hardware does):
#
#   ratio(N) = wall time of `make -p 0,..,N-1`  /  max over i < N of wall time of `make -p i`
#
# for N = 1, 2 and 4; each figure is the median of ROUNDS rounds. Goal: ratio(4) <= 1.2.
#
# usage: bench/batch_ratio.sh BUILD_DIR [MAKE_MIB [ROUNDS [CARD_ID]]]
#   BUILD_DIR  a build folder with tools/cardwright-cli, tools/vupgen and tools/cardsim
#   MAKE_MIB   size of the update file (default 3; the cards hold 4 MiB)
#   ROUNDS     rounds per figure (default 3)
#   CARD_ID    the cards' maker:device codes (default 98:E3, 4 MiB with 512-byte pages)
# The bench and the file live in $TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail

build=${1:?usage: batch_ratio.sh BUILD_DIR [MAKE_MIB [ROUNDS [CARD_ID]]]}
make_mib=${2:-3}
rounds=${3:-3}
card_id=${4:-98:E3}
cli=$build/tools/cardwright-cli
vupgen=$build/tools/vupgen
cardsim=$build/tools/cardsim
for tool in "$cli" "$vupgen" "$cardsim"; do
    [[ -x $tool ]] || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/batch-ratio.XXXXXX")
trap 'rm -rf "$work"' EXIT
export CARDWRIGHT_BENCH=$work/bench
file=$work/update.vup
"$vupgen" --size "${make_mib}M" --seed 5 "$file"
"$cardsim" init --empty >/dev/null
for n in 0 1 2 3; do
    "$cardsim" attach $n >/dev/null
    "$cardsim" create "c$n" --id "$card_id" >/dev/null
    "$cardsim" insert $n "c$n" >/dev/null
    "$cardsim" timing $n on >/dev/null
done

# seconds CMD...: wall seconds of one successful run.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    end=$(date +%s%N)
    awk -v d=$((end - start)) 'BEGIN {printf "%.3f", d / 1e9}'
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
max() { sort -g | tail -1; }

# Every card once, so that each later run finds its table in block 0 and erases alike.
seconds "$cli" make -p 0,1,2,3 "$file" --yes >/dev/null

echo "programmers  parallel s  slowest single s  ratio (median of $rounds rounds)"
for count in 1 2 4; do
    list=$(seq -s, 0 $((count - 1)))
    ratios=() last_parallel=0 last_single=0
    for ((r = 0; r < rounds; r++)); do
        singles=()
        for ((n = 0; n < count; n++)); do
            singles+=("$(seconds "$cli" make -p $n "$file" --yes)")
        done
        last_single=$(printf '%s\n' "${singles[@]}" | max)
        last_parallel=$(seconds "$cli" make -p "$list" "$file" --yes)
        ratios+=("$(awk -v p="$last_parallel" -v s="$last_single" 'BEGIN {printf "%.3f", p / s}')")
    done
    printf '%11d  %10s  %16s  %s\n' "$count" "$last_parallel" "$last_single" \
        "$(printf '%s\n' "${ratios[@]}" | median)"
done
