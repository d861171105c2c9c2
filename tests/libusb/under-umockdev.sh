#!/bin/sh
# Runs a test program with umockdev's preload library, which sends the program's /sys and
# /dev accesses to the test bed a test makes. The sanitizers' runtimes want to be first
# among preloaded libraries; with this one in front they are told not to check.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export ASAN_OPTIONS
# The emulation's own libraries are not built with the race detector: their races are
# suppressed (tsan.supp); ours are still reported.
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(dirname "$0")/tsan.supp"
export TSAN_OPTIONS
exec umockdev-wrapper "$@"
