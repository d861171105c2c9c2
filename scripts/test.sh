#!/bin/sh
# Installs the dependencies, builds everything with warnings as errors, runs every test (the
# fault soak included), then builds the Debian package, installs it and runs the installed
# programs. The fuzz targets run by hand (scripts/fuzz.sh all SECONDS) until the page target's
# open finding is settled.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset ci
cmake --build --preset ci
scripts/check-platform-headers.sh
ctest --preset ci -j "$(nproc)"
scripts/test-package.sh
