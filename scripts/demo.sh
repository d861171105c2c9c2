#!/bin/sh
# The main job: install, build every program, generate a sample update data file and make an
# updater card from it on the default simulated programmer (programmer 0 of a bench kept
# under build/, so the demo starts from the same blank card every time).
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target cardwright cardwright-cli cardsim vupgen
out=build/release/demo
mkdir -p "$out"
build/release/tools/vupgen --seed 1 --size 4M "$out/sample.vup"
build/release/tools/cardwright-cli validate "$out/sample.vup"

CARDWRIGHT_BENCH="$PWD/build/release/demo/bench"
export CARDWRIGHT_BENCH
rm -rf "$CARDWRIGHT_BENCH"
build/release/tools/cardsim init
build/release/tools/cardwright-cli list
build/release/tools/cardwright-cli make -p 0 "$out/sample.vup"
echo "Built: build/release/app/gui/cardwright and build/release/tools/{cardwright-cli,cardsim,vupgen}"
