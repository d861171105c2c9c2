#!/bin/sh
# Builds the Debian package from the ci build (scripts/test.sh builds it first), installs it
# as on a fresh machine (dpkg -i, then apt for its dependencies) and runs the installed
# programs from their installed paths only, for a new user whose HOME is a scratch folder.
# Installs the package, so it runs as root (or through sudo).
set -eu
cd "$(dirname "$0")/.."
build=build/ci
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

cmake --build --preset ci
rm -rf "$build/package"
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/package/cardwright_*.deb)
echo "== $deb"
dpkg-deb --info "$deb"
# The open programmer firmware and the programmer list whose load line names it; the list,
# under /etc, is a conffile.
dpkg-deb --contents "$deb" | grep -q ' \./usr/share/cardwright/firmware/cardwright-fx2\.ihx$'
dpkg-deb --contents "$deb" | grep -q ' \./etc/cardwright/programmers\.conf$'
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/cardwright/programmers.conf

# A slim image may tell dpkg to leave out man pages and documents; this package's own are
# part of what is tested, so they are taken in whatever the image's settings say.
if ! $SUDO dpkg --path-include='/usr/share/man/man1/*' --path-include='/usr/share/doc/cardwright/*' \
        -i "$deb"; then
    $SUDO apt-get update
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -f --no-install-recommends
fi
dpkg-query -W -f='${Status}\n' cardwright | grep -qx 'install ok installed'

lintian --fail-on error "$deb"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/home"
(
    cd "$scratch"
    # A new user: nothing from this tree, no bench, no settings.
    unset CARDWRIGHT_BENCH CARDWRIGHT_USB_DRIVER CARDWRIGHT_KEY_STORE XDG_DATA_HOME \
        XDG_CONFIG_HOME XDG_RUNTIME_DIR
    export HOME="$scratch/home" PATH=/usr/sbin:/usr/bin:/sbin:/bin
    set -x
    test "$(command -v cardwright-cli)" = /usr/bin/cardwright-cli
    # The three terminal programs learn --version together; required as soon as
    # cardwright-cli's usage text offers it.
    if cardwright-cli --help 2>&1 | grep -q -- --version; then
        for program in cardwright-cli cardsim vupgen; do "$program" --version; done
    else
        echo "cardwright-cli: no --version yet"
    fi
    test "$(man -w cardwright-cli)" = /usr/share/man/man1/cardwright-cli.1.gz
    for page in cardwright cardsim vupgen; do man -w "$page" >/dev/null; done
    desktop-file-validate /usr/share/applications/cardwright.desktop
    grep -qx 'MimeType=application/x-vup;' /usr/share/applications/cardwright.desktop
    # The MIME database was rebuilt by dpkg's trigger: the type, its extension and magic.
    grep -q ':application/x-vup:\*\.vup$' /usr/share/mime/globs2
    grep -q 'application/x-vup' /usr/share/mime/magic
    # The completion offers the commands.
    bash -c '. /usr/share/bash-completion/bash_completion
        . /usr/share/bash-completion/completions/cardwright-cli
        COMP_WORDS=(cardwright-cli ma); COMP_CWORD=1; COMP_LINE="cardwright-cli ma"
        COMP_POINT=${#COMP_LINE}; _cardwright_cli; test "${COMPREPLY[*]}" = make'
    # The installed programmer list names the open firmware's ids and loads the shipped image
    # (an Intel HEX file) into bare FX2LP boards. The libusb backend reads the list first:
    # with no board attached it lists nothing; where the machine has no USB at all libusb
    # cannot start, which says nothing about the list.
    grep -qx '1209:0001' /etc/cardwright/programmers.conf
    grep -qx 'load 04b4:8613 cardwright-fx2.ihx' /etc/cardwright/programmers.conf
    grep -q '^:00000001FF' /usr/share/cardwright/firmware/cardwright-fx2.ihx
    if ! listed=$(cardwright-cli list --driver libusb 2>&1); then
        echo "$listed" | grep -q 'USB access cannot be started' || { echo "$listed"; exit 1; }
    fi
    # A whole card on the default simulated bench, made on first use.
    vupgen --seed 1 --size 2M sample.vup
    cardwright-cli validate sample.vup
    cardwright-cli list
    cardwright-cli make -p 0 sample.vup
    test -d "$HOME/.local/share/cardwright/bench"
)
echo "== package test passed"
