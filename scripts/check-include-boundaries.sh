#!/bin/sh
# Fails when an include crosses one of the tree's boundaries:
#
#   - Qt: the run logic in app/ stays free of Qt; only the dialog program's folder app/gui/
#     includes Qt headers (<Q...>, <Qt.../...>, <q....h>).
#   - Programmer backends: a backend's headers (and the library it is built on) are included
#     only inside the backend's own folder, by the backend table that names every backend
#     (libs/usb/backends/Backends.cpp), and by the backend's own tool. The backends:
#       sim     libs/usb/sim/                      usb/sim/...            tool: tools/cardsim/
#       libusb  libs/usb/posix/libusb/             usb/posix/libusb/...,  <libusb.h>
#                                                  <libusb-1.0/libusb.h>
#
# Tests (tests/) and the benchmark programs (bench/) are not checked for backends: they
# compose backends, fakes and fault layers directly.
set -eu
cd "$(dirname "$0")/.."

# sources PATTERN FOLDER...: the matching lines as FILE:LINE:TEXT
sources() {
    pattern=$1
    shift
    grep -rnE "$pattern" --include='*.c' --include='*.cc' --include='*.cpp' --include='*.h' \
        --include='*.hpp' "$@" 2>/dev/null || true
}
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*'
failed=0

qt=$(sources "${include}[<\"](Qt|Q[A-Z]|q[a-z0-9_]+\\.h[>\"])" app | grep -vE '^app/gui/' || true)
if [ -n "$qt" ]; then
    echo "Qt headers in app/ outside app/gui/:" >&2
    echo "$qt" >&2
    echo "Keep the run logic free of Qt; Qt code belongs in app/gui/." >&2
    failed=1
fi

# backend name | the includes that reach it | the places allowed to use them
check_backend() {
    found=$(sources "${include}$2" libs app tools |
            grep -vE "^($3|libs/usb/backends/Backends\\.cpp:)" || true)
    if [ -n "$found" ]; then
        echo "Headers of the $1 backend outside its folder:" >&2
        echo "$found" >&2
        echo "Reach the backend through usb::Backends() (libs/usb/backends/Backends.h)." >&2
        failed=1
    fi
}
check_backend sim '"usb/sim/' 'libs/usb/sim/|tools/cardsim/'
check_backend libusb '("usb/posix/libusb/|<libusb\.h>|<libusb-1\.0/)' 'libs/usb/posix/libusb/'

if [ "$failed" -ne 0 ]; then
    exit 1
fi
echo "include boundaries: Qt only in app/gui/, backend headers only in their folders"
