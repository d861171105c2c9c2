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
# The same measurement as bench/usb_floor_ratio.sh with BACKENDS=sim, which it runs.
#
# usage: bench/floor_ratio.sh BUILD_DIR [RUNS]
#   BUILD_DIR  a build folder with tools/cardwright-cli, tools/vupgen and tools/cardsim
#   RUNS       runs per card (default 5)
# The bench and the files live in $TMPDIR (default /tmp) and are removed at the end.
set -euo pipefail
BACKENDS=sim exec "$(dirname "$0")/usb_floor_ratio.sh" "$@"
