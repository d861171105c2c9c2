#!/usr/bin/env bash
# Wall time of cardwright-cli make on a simulated programmer with the timing model on,
# against the model's device floor: the time the programmer alone needs for the run's work,
#
#   floor = erased blocks x erase time
#         + written pages x max(program time, bus time of a raw page)
#         + verified pages x max(read time, bus time of a raw page)
#
# (the model overlaps the bus and the chip, docs/simulator.md). Cards of 64 MiB (98:76,
# 512-byte pages) and 256 MiB (98:DA, 2048-byte pages), blank before each run; min, median
# and max of RUNS runs each. Goal: make within 1.05x of its floor.
#
# usage: bench/floor_ratio.sh BUILD_DIR [RUNS]
#   BUILD_DIR  a build folder with tools/cardwright-cli, tools/vupgen and tools/cardsim
#   RUNS       runs per card (default 5)
# The bench and the files live in $TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail

build=${1:?usage: floor_ratio.sh BUILD_DIR [RUNS]}
runs=${2:-5}
cli=$build/tools/cardwright-cli
vupgen=$build/tools/vupgen
cardsim=$build/tools/cardsim
for tool in "$cli" "$vupgen" "$cardsim"; do
    [[ -x $tool ]] || { echo "missing $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/floor-ratio.XXXXXX")
trap 'rm -rf "$work"' EXIT
export CARDWRIGHT_BENCH=$work/bench
"$cardsim" init --empty >/dev/null
"$cardsim" attach 0 >/dev/null
# The model's default times (docs/simulator.md).
read_us=25 program_us=200 erase_us=2000 kbps=20000

echo "card    image MiB  floor s  make s (min/median/max of $runs)  ratio (min/median/max)"
for card in "98:76 50" "98:DA 200"; do
    set -- $card
    id=$1 size=$2
    file=$work/update-$size.vup
    "$vupgen" --size "${size}M" --seed 9 "$file"
    times=() ratios=() floor=0 mib=0
    for ((r = 0; r < runs; r++)); do
        "$cardsim" eject 0 >/dev/null 2>&1 || true
        rm -f "$work/bench/cards/card"* 2>/dev/null || true
        "$cardsim" create card --id "$id" >/dev/null
        "$cardsim" insert 0 card >/dev/null
        "$cardsim" timing 0 on --read-us $read_us --program-us $program_us \
            --erase-us $erase_us --transfer-kbps $kbps >/dev/null
        start=$(date +%s%N)
        "$cli" make -p 0 "$file" --yes --json >"$work/make.json"
        end=$(date +%s%N)
        "$cli" info -p 0 --json >"$work/info.json"
        line=$(python3 - "$work/make.json" "$work/info.json" $((end - start)) \
            $read_us $program_us $erase_us $kbps <<'PY'
import json, sys
make, info, nanos = sys.argv[1], sys.argv[2], int(sys.argv[3])
read_us, program_us, erase_us, kbps = (float(v) for v in sys.argv[4:8])
totals, result = {}, None
for line in open(make):
    d = json.loads(line)
    if d["type"] == "progress":
        totals[d["phase"]] = d["total"]
    else:
        result = d
assert result and result["result"] == "ok", result
g = json.load(open(info))["card"]["geometry"]
page, raw = g["pageSize"], g["pageSize"] + g["spareSize"]
bus_us = raw * 1000.0 / kbps
pages = lambda n: -(-n // page)
floor_us = (totals["Erasing card..."] * erase_us
            + pages(result["bytesWritten"]) * max(program_us, bus_us)
            + pages(result["bytesVerified"]) * max(read_us, bus_us))
wall = nanos / 1e9
print(f"{floor_us / 1e6:.3f} {wall:.3f} {wall / (floor_us / 1e6):.4f} "
      f"{result['bytesWritten'] / 1048576:.1f}")
PY
)
        read -r floor t ratio mib <<<"$line"
        times+=("$t") ratios+=("$ratio")
    done
    stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%s/%s/%s", v[1], v[int((NR+1)/2)], v[NR]}'; }
    printf '%-7s %9s  %7s  %-30s  %s\n' "$id" "$mib" "$floor" "$(stats "${times[@]}")" \
        "$(stats "${ratios[@]}")"
done
