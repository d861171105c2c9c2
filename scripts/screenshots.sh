#!/bin/sh
# Regenerates the pictures in docs/images that the user guide shows, from the GUI tests:
# offscreen, at Qt's default font size, the same pictures the tests take. Look at them
# before committing.
set -eu
cd "$(dirname "$0")/.."
PICTURES="chooser selection-chosen-file selection-long-name selection-0 progress-running
  progress-finished error-dialog about"
cmake --preset ci >/dev/null
cmake --build --preset ci --target test_gui
shots=$(mktemp -d)
# The tests' folders get plain names under a plain home, as a user's would look.
home=/tmp/home
rm -rf "$home"
trap 'rm -rf "$shots" "$home"' EXIT
mkdir -p "$home/operator"
HOME="$home/operator" CW_TEST_TMP="$home/operator" CW_SCREENSHOT_DIR="$shots" \
    QT_QPA_PLATFORM=offscreen build/ci/tests/test_gui \
    --gtest_filter='MainDialogTest.*:DataFileTest.*:RunTest.WholeRun*:ErrDlgTest.*:AboutDialogTest.*'
mkdir -p docs/images
rm -f docs/images/*.png
for p in $PICTURES; do
    cp "$shots/$p.png" docs/images/
done
ls -l docs/images
