#!/bin/sh
# Fails when the FX2LP firmware image outgrows its budget in the chip's 16 KiB of RAM:
# code at most 12 KiB (0x0000-0x2FFF), data at most 4 KiB (0x3000-0x3FFF).
#   scripts/check-firmware-size.sh [MEMORY_REPORT]
# With no argument it builds the image into a scratch folder first (needs sdcc).
set -eu
cd "$(dirname "$0")/.."
CODE_BUDGET=12288
DATA_BUDGET=4096
report=${1:-}
if [ -z "$report" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  firmware/fx2/build.sh "$scratch" >/dev/null
  report=$scratch/cardwright-fx2.mem
fi
code=$(awk '/ROM\/EPROM\/FLASH/ {print $(NF-1)}' "$report")
data=$(awk '/EXTERNAL RAM/ {print $(NF-1)}' "$report")
if [ -z "$code" ] || [ -z "$data" ]; then
  echo "check-firmware-size: no sizes in $report" >&2
  exit 1
fi
echo "FX2 firmware: code $code of $CODE_BUDGET bytes, data $data of $DATA_BUDGET bytes"
if [ "$code" -gt "$CODE_BUDGET" ] || [ "$data" -gt "$DATA_BUDGET" ]; then
  echo "check-firmware-size: the image is over its budget" >&2
  exit 1
fi
