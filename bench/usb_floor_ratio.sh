#!/usr/bin/env bash
# Wall time of cardwright-cli make through the libusb backend, against a programmer on an
# emulated USB bus (umockdev) whose firmware is the host build of the command handler, paced
# in real time (bench/usb_floor_bench.cpp, tests/libusb/support/CoreModel.h): read 25 us a page,
# program 200 us a page, erase 2 ms a block, a 20,000 kB/s bus; the chip works while the bus
# moves packets, as far as the firmware lets it. Against the same device floor as
# bench/floor_ratio.sh:
#
#   floor = erased blocks x erase time
#         + written pages x max(program time, bus time of a raw page)
#         + verified pages x max(read time, bus time of a raw page)
#
# Cards of 64 MiB (98:76, 512-byte pages) and 256 MiB (98:DA, 2048-byte pages), blank before
# each run; min, median and max of RUNS runs each. Goal: make within 1.05x of its floor.
# With PHASES=1 in the environment, each run's phases are printed too (seconds each phase
# took by the make's own progress records, against its part of the floor). With
# BACKENDS="sim libusb" the same cards are also made through the "sim" backend with its
# timing model at the same times (bench/floor_ratio.sh), for the two side by side.
#
# usage: bench/usb_floor_ratio.sh BUILD_DIR [RUNS]
#   BUILD_DIR  a build folder with tools/cardwright-cli, tools/vupgen, tools/cardsim and,
#              for the libusb backend, bench/usb_floor_bench (CW_BUILD_BENCH), with
#              umockdev-wrapper installed
#   RUNS       runs per card (default 5)
# The bench and the files live in $TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail

build=${1:?usage: usb_floor_ratio.sh BUILD_DIR [RUNS]}
runs=${2:-5}
cli=$build/tools/cardwright-cli
vupgen=$build/tools/vupgen
cardsim=$build/tools/cardsim
floor=$build/bench/usb_floor_bench
backends=${BACKENDS:-libusb}
tools=("$cli" "$vupgen" "$cardsim")
[[ " $backends " == *" libusb "* ]] && tools+=("$floor")
for tool in "${tools[@]}"; do
    [[ -x $tool ]] || { echo "missing $tool" >&2; exit 2; }
done
if [[ " $backends " == *" libusb "* ]]; then
    command -v umockdev-wrapper >/dev/null || { echo "missing umockdev-wrapper" >&2; exit 2; }
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/usb-floor-ratio.XXXXXX")
trap 'rm -rf "$work"' EXIT
export CARDWRIGHT_BENCH=$work/bench
"$cardsim" init --empty >/dev/null
"$cardsim" attach 0 >/dev/null
read_us=25 program_us=200 erase_us=2000 kbps=20000

echo "backend card    image MiB  floor s  make s (min/median/max of $runs)  ratio (min/median/max)"
for card in "98:76 50" "98:DA 200"; do
    set -- $card
    id=$1 size=$2
    file=$work/update-$size.vup
    "$vupgen" --size "${size}M" --seed 9 "$file"
    for backend in $backends; do
        times=() ratios=() floor_s=0 mib=0
        for ((r = 0; r < runs; r++)); do
            "$cardsim" eject 0 >/dev/null 2>&1 || true
            rm -f "$work/bench/cards/card"* 2>/dev/null || true
            "$cardsim" create card --id "$id" >/dev/null
            "$cardsim" insert 0 card >/dev/null
            if [[ $backend == sim ]]; then
                "$cardsim" timing 0 on --read-us $read_us --program-us $program_us \
                    --erase-us $erase_us --transfer-kbps $kbps >/dev/null
                start=$(date +%s%N)
                CARDWRIGHT_USB_DRIVER=sim "$cli" make -p 0 "$file" --yes --json >"$work/make.json"
                nanos=$(($(date +%s%N) - start))
                "$cardsim" timing 0 off >/dev/null
            else
                if ! umockdev-wrapper "$floor" --read-us $read_us --program-us $program_us \
                    --erase-us $erase_us --transfer-kbps $kbps "$work/bench" -- \
                    "$cli" make -p 0 "$file" --yes --json >"$work/make.json" 2>"$work/make.err"; then
                    cat "$work/make.err" >&2
                    exit 1
                fi
                nanos=$(sed -n 's/^usb_floor_bench: wall \([0-9]*\) ns.*/\1/p' "$work/make.err" | tail -1)
            fi
            # The card's geometry, read by the simulator's backend from the same card file.
            CARDWRIGHT_USB_DRIVER=sim "$cli" info -p 0 --json >"$work/info.json"
            line=$(python3 - "$work/make.json" "$work/info.json" "$nanos" \
                $read_us $program_us $erase_us $kbps "${PHASES:-0}" <<'PY'
import json, sys
make, info, nanos = sys.argv[1], sys.argv[2], int(sys.argv[3])
read_us, program_us, erase_us, kbps = (float(v) for v in sys.argv[4:8])
phases = sys.argv[8] == "1"
totals, took, result = {}, {}, None
for line in open(make):
    d = json.loads(line)
    if d["type"] == "progress":
        totals[d["phase"]] = d["total"]
        took[d["phase"]] = max(took.get(d["phase"], 0.0), d["elapsedSeconds"])
    else:
        result = d
assert result and result["result"] == "ok", result
g = json.load(open(info))["card"]["geometry"]
page, raw = g["pageSize"], g["pageSize"] + g["spareSize"]
bus_us = raw * 1000.0 / kbps
pages = lambda n: -(-n // page)
parts = {"Erasing card...": totals["Erasing card..."] * erase_us,
         "Transferring data...": pages(result["bytesWritten"]) * max(program_us, bus_us),
         "Verifying card...": pages(result["bytesVerified"]) * max(read_us, bus_us)}
floor_us = sum(parts.values())
wall = nanos / 1e9
if phases:
    print("   " + ", ".join(f"{name.rstrip('.')} {t:.2f}s"
                           + (f" (floor {parts[name] / 1e6:.2f}s)" if name in parts else "")
                           for name, t in took.items()), file=sys.stderr)
print(f"{floor_us / 1e6:.3f} {wall:.3f} {wall / (floor_us / 1e6):.4f} "
      f"{result['bytesWritten'] / 1048576:.1f}")
PY
)
            read -r floor_s t ratio mib <<<"$line"
            times+=("$t") ratios+=("$ratio")
        done
        stats() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {printf "%s/%s/%s", v[1], v[int((NR+1)/2)], v[NR]}'; }
        printf '%-7s %-7s %9s  %7s  %-30s  %s\n' "$backend" "$id" "$mib" "$floor_s" \
            "$(stats "${times[@]}")" "$(stats "${ratios[@]}")"
    done
done
