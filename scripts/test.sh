#!/bin/sh
# Installs the dependencies, builds everything with warnings as errors, runs every test (the
# fault soak included), then builds the Debian package, installs it and runs the installed
# programs, and last runs every fuzz target.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
scripts/check-platform-headers.sh
ctest --preset ci -j "$(nproc)"
scripts/test-package.sh
# Every fuzz target for a minute under ASan+UBSan (clang build in build/fuzz); a finding
# fails here and prints its reproducer.
scripts/fuzz.sh all 60
