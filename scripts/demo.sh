#!/bin/sh
# The main job: build the tools, generate a sample update data file and check it.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target cardwright-cli vupgen
out=build/release/demo
mkdir -p "$out"
build/release/tools/vupgen --seed 1 --size 4M "$out/sample.vup"
build/release/tools/cardwright-cli validate "$out/sample.vup"
