#!/bin/sh
# Builds the replay runner for the 8051 with sdcc: firmware/replay/build-8051.sh OUTPUT_DIR
# Writes OUTPUT_DIR/replay.ihx, to be run under s51 (firmware/replay/differential.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
flags="-mmcs51 --model-large --std-c99 -I$here/../core -I$here"
for source in "$here/replay.c" "$here/script.c" "$here/../core/fw_core.c"; do
  # shellcheck disable=SC2086
  sdcc $flags -c "$source" -o "$out/$(basename "$source" .c).rel"
done
# External RAM below the simulator interface at 0xFFFF.
# shellcheck disable=SC2086
sdcc $flags --xram-size 0xFF00 -o "$out/replay.ihx" \
  "$out/replay.rel" "$out/script.rel" "$out/fw_core.rel"
