#!/bin/sh
# Fails when a platform header (unistd.h, fcntl.h, sys/*, signal.h, pthread.h) is included
# outside the places allowed to reach the operating system directly:
#
#   - any folder named posix/: the platform half of a library or program. A backend that
#     talks to the system (for example one built on libusb) lives in a posix/ folder of its
#     own, such as libs/usb/posix/ or libs/usb/posix/<backend>/;
#   - any folder named sim/: the simulated programmer and its card files;
#   - the main file of a program: tools/<program>/main.cpp and the bench/*_bench.cpp
#     programs.
#
# Tests (tests/) are not checked: their fixtures make files, folders, processes and faults
# directly. Everything else (libs/, app/, tools/, bench/) reaches the system through a seam.
set -eu
cd "$(dirname "$0")/.."

found=$(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd\.h|fcntl\.h|sys/[^>]+|signal\.h|pthread\.h)>' \
            --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' --include='*.hpp' \
            libs app tools bench |
        grep -vE '^([^:]*/)?(posix|sim)/' |
        grep -vE '^tools/[^/:]+/main\.cpp:' |
        grep -vE '^bench/[^/:]+_bench\.cpp:' || true)

if [ -n "$found" ]; then
    echo "Platform headers outside posix/, sim/ and the programs' main files:" >&2
    echo "$found" >&2
    echo "Move the platform calls behind a seam in a posix/ folder." >&2
    exit 1
fi
echo "platform headers: only in posix/, sim/ and the programs' main files"
