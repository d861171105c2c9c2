#!/bin/sh
# Builds the FX2LP image with sdcc: firmware/fx2/build.sh OUTPUT_DIR [sdcc options...]
# Writes OUTPUT_DIR/cardwright-fx2.ihx (Intel HEX, loadable into the chip's RAM) and the
# linker's memory report OUTPUT_DIR/cardwright-fx2.mem. Code goes from 0x0000 up to 0x2FFF,
# data from 0x3000 to 0x3FFF: both in the chip's 16 KiB of program/data RAM.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
shift
mkdir -p "$out"
flags="-mmcs51 --model-large --std-c99 -I$here/../core -I$here $*"
for source in "$here/fx2_main.c" "$here/../core/fw_core.c" "$here/fx2_hal.c" "$here/fx2_usb.c"; do
  # shellcheck disable=SC2086
  sdcc $flags -c "$source" -o "$out/$(basename "$source" .c).rel"
done
# The file with main() comes first.
# shellcheck disable=SC2086
sdcc $flags --code-size 0x3000 --xram-loc 0x3000 --xram-size 0x1000 \
  -o "$out/cardwright-fx2.ihx" \
  "$out/fx2_main.rel" "$out/fw_core.rel" "$out/fx2_hal.rel" "$out/fx2_usb.rel"
