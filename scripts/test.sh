#!/bin/sh
# Installs the dependencies, checks where platform and backend headers are included (before
# any build, so a misplaced include fails in seconds), builds everything with warnings as errors (once as tested, once
# more at release optimisation, where the compiler inlines more and warns about more), runs
# every test (the fault soak included), builds the Debian package, installs it and runs the
# installed programs, then builds the clang fuzz build (preset fuzz, ASan+UBSan) and runs
# every fuzz target for 60 seconds from its seed corpus: a finding fails the run and prints
# the input that reproduces it. Longer fuzz runs by hand: scripts/fuzz.sh TARGET SECONDS.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-platform-headers.sh
scripts/check-include-boundaries.sh
cmake --preset ci
cmake --build --preset ci
cmake --preset ci-release
cmake --build --preset ci-release
ctest --preset ci -j "$(nproc)"
scripts/test-package.sh
cmake --preset fuzz
cmake --build --preset fuzz --target fuzz_all
scripts/fuzz.sh all 60
