#!/bin/sh
# Installs the dependencies, builds everything with warnings as errors and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
scripts/check-platform-headers.sh
ctest --preset ci -j "$(nproc)"
