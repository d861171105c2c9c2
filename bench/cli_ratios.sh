#!/usr/bin/env bash
# Whole-command figures of cardwright-cli beside the system's own tools on the same file,
# each as the median of pair ratios (A and B run in turn, so a drift in the machine's speed
# hits both sides of a pair alike), with the peak resident memory of A:
#
#   validate, page cache warm      vs  cat FILE >/dev/null
#   validate, file dropped from    vs  cat FILE >/dev/null, likewise cold
#     the page cache
#   build OUT FILE, warm           vs  dd if=FILE of=COPY bs=1M conv=fsync (a durable copy)
#   make -p 0 MAKEFILE --yes       vs  cp MAKEFILE COPY
#     (a blank simulated card of 256 MiB with 2048-byte pages, in a bench of its own)
#
# usage: bench/cli_ratios.sh BUILD_DIR [SIZE_MIB [MAKE_MIB [PAIRS]]]
#   BUILD_DIR  a build folder with tools/cardwright-cli, tools/vupgen and tools/cardsim
#   SIZE_MIB   size of the update file for validate and build (default 1024)
#   MAKE_MIB   size of the update file for make (default 200; the card holds 256 MiB)
#   PAIRS      pairs of runs per figure (default 5)
# The files live in $TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail

build=${1:?usage: cli_ratios.sh BUILD_DIR [SIZE_MIB [MAKE_MIB [PAIRS]]]}
size_mib=${2:-1024}
make_mib=${3:-200}
pairs=${4:-5}
cli=$build/tools/cardwright-cli
vupgen=$build/tools/vupgen
cardsim=$build/tools/cardsim
for tool in "$cli" "$vupgen" "$cardsim"; do
    [[ -x $tool ]] || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/cli-ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/update.vup
"$vupgen" --size "${size_mib}M" --seed 3 "$file"

# Drops one file's pages from the page cache (no privileges needed).
uncache() { dd if="$1" iflag=nocache count=0 status=none; }

# time_one OUTVAR RSSVAR CMD...: wall seconds and peak resident kB of one run.
time_one() {
    local -n _t=$1 _r=$2
    shift 2
    local start end
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/err" || {
        echo "failed: $*" >&2
        cat "$work/err" >&2
        exit 1
    }
    end=$(date +%s%N)
    _t=$(((end - start) / 1000))
    _r=$(tail -1 "$work/rss")
}

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# figure NAME PREP_A PREP_B -- CMD_A... -- CMD_B...: PREP_* run (untimed) before each side.
figure() {
    local name=$1 prep_a=$2 prep_b=$3
    shift 3
    [[ $1 == -- ]] && shift
    local a=() b=()
    while [[ $1 != -- ]]; do a+=("$1"); shift; done
    shift
    b=("$@")
    local ratios=() ta tb ra rb rss=0 i
    eval "$prep_a"; time_one ta ra "${a[@]}"  # warm-up pair, not counted
    eval "$prep_b"; time_one tb rb "${b[@]}"
    for ((i = 0; i < pairs; i++)); do
        eval "$prep_a"; time_one ta ra "${a[@]}"
        eval "$prep_b"; time_one tb rb "${b[@]}"
        ratios+=("$(awk -v a="$ta" -v b="$tb" 'BEGIN {printf "%.3f", a / b}')")
        ((ra > rss)) && rss=$ra
    done
    printf '%-34s %7s x   (last A %6.3f s, B %6.3f s; peak A %d MB)\n' "$name" \
        "$(printf '%s\n' "${ratios[@]}" | median)" "$(awk -v t="$ta" 'BEGIN {print t / 1e6}')" \
        "$(awk -v t="$tb" 'BEGIN {print t / 1e6}')" $((rss / 1024))
}

echo "figure                               A / B (median of $pairs pairs)"
figure "validate ${size_mib} MiB warm / cat" "cat '$file' >/dev/null" ":" \
    -- "$cli" validate "$file" -- sh -c "cat '$file' >/dev/null"
figure "validate ${size_mib} MiB cold / cat cold" "uncache '$file'" "uncache '$file'" \
    -- "$cli" validate "$file" -- sh -c "cat '$file' >/dev/null"
figure "build ${size_mib} MiB warm / dd fsync" "rm -f '$work/out.vup'" "rm -f '$work/copy'" \
    -- "$cli" build "$work/out.vup" "$file" \
    -- dd if="$file" of="$work/copy" bs=1M conv=fsync status=none
rm -f "$work/out.vup" "$work/copy"

# make: its own bench with one blank card in programmer 0.
make_file=$work/make.vup
"$vupgen" --size "${make_mib}M" --seed 4 "$make_file"
export CARDWRIGHT_BENCH=$work/bench
"$cardsim" init --empty >/dev/null
"$cardsim" create c --id 98:DA >/dev/null
"$cardsim" attach 0 >/dev/null
"$cardsim" insert 0 c >/dev/null
figure "make ${make_mib} MiB on 256 MiB / cp" "cat '$make_file' >/dev/null" "rm -f '$work/copy'" \
    -- "$cli" make -p 0 "$make_file" --yes -- cp "$make_file" "$work/copy"
