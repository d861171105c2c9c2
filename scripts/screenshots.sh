#!/bin/sh
# Regenerates the pictures in docs/images from the GUI tests: offscreen, at Qt's default font
# size, the same pictures the tests take. Look at them before committing.
set -eu
cd "$(dirname "$0")/.."
cmake --preset ci >/dev/null
cmake --build --preset ci --target test_gui
rm -f docs/images/*.png
CW_SCREENSHOT_DIR="$PWD/docs/images" QT_QPA_PLATFORM=offscreen build/ci/tests/test_gui \
    --gtest_filter='MainDialogTest.*:DataFileTest.*:RunTest.WholeRun*:ErrDlgTest.*:AboutDialogTest.*'
ls -l docs/images
