#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the Debian packages built in DIR with apt-get, tries them from the
# installed files only (a C consumer through pkg-config and through CMake,
# tav, tav-sim with a virtual board), then purges them, and whatever apt
# brought in with them, however the test ends. Needs root: CI machines are
# throwaway, elsewhere run it only where installing these packages is fine.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR (the folder that holds the .debs)"; exit 2; }
dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
[ "$(id -u)" -eq 0 ] || { echo "$0: needs root, to install and purge packages"; exit 1; }

debs=$(find "$dir" -maxdepth 1 -name '*.deb' | sort)
[ -n "$debs" ] || { echo "no .deb in $dir (make package builds them)"; exit 1; }
packages=""
for deb in $debs; do
    packages="$packages $(dpkg-deb -f "$deb" Package)"
done
for p in libtav1 libtav-dev tav-tools python3-tav; do
    case " $packages " in *" $p "*) ;; *) echo "no $p package in $dir"; exit 1 ;; esac
done

installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | awk '$1 ~ /^.i/ {print $2}' | sort; }

# Purging a package that was here before would take it from its owner.
for p in $packages; do
    if installed | grep -qx "$p"; then
        echo "$p is installed already; remove it first (apt-get purge$packages)"
        exit 1
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tav-package-test.XXXXXX")
installed >"$work/before"

cleanup() {
    status=$?
    trap - EXIT INT TERM
    installed >"$work/after"
    added=$(comm -13 "$work/before" "$work/after" | tr '\n' ' ')
    if [ -n "$added" ]; then
        echo "purging: $added"
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $added >"$work/purge.log" 2>&1 ||
            { cat "$work/purge.log"; status=1; }
    fi
    installed >"$work/after"
    if ! cmp -s "$work/before" "$work/after"; then
        echo "the machine's packages differ from before the test:"
        diff "$work/before" "$work/after" || true
        status=1
    fi
    for f in /usr/bin/tav /usr/bin/tav-sim /usr/bin/tav-i2cdev /usr/include/tav.h /usr/lib/udev/rules.d/70-tav.rules; do
        if [ -e "$f" ]; then echo "$f is still there after the purge"; status=1; fi
    done
    [ "$status" -eq 0 ] && echo "packages purged; nothing of them is left installed"
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "installing:$packages"
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $debs >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; exit 1; }

# From here on only what the packages installed: no build tree on the PATH,
# no loader or pkg-config paths, and a working folder outside the tree.
mkdir -p "$work/tmp"
cd "$work"
run() { env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$work" TMPDIR="$work/tmp" LANG=C.UTF-8 "$@"; }
fail() { echo "FAIL: $*"; exit 1; }

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
[ "$(run sh -c 'command -v tav')" = /usr/bin/tav ] || fail "tav is not /usr/bin/tav"
[ "$(run sh -c 'command -v tav-sim')" = /usr/bin/tav-sim ] || fail "tav-sim is not /usr/bin/tav-sim"
[ "$(dpkg -S /usr/bin/tav-i2cdev | cut -d: -f1)" = tav-tools ] || fail "tav-i2cdev is not tav-tools'"
[ "$(dpkg -S "$libdir/libtav.so.1" | cut -d: -f1)" = libtav1 ] || fail "libtav.so.1 is not libtav1's"
rule=/usr/lib/udev/rules.d/70-tav.rules
[ "$(dpkg -S "$rule" | cut -d: -f1)" = libtav1 ] || fail "$rule is not libtav1's"
grep -q 'TAG+="uaccess"' "$rule" || fail "$rule does not tag the board for the seat's user"
# The symbols file is what gives programs built against libtav their
# versioned dependency on libtav1.
[ -s "/var/lib/dpkg/info/libtav1:$(dpkg --print-architecture).symbols" ] ||
    [ -s /var/lib/dpkg/info/libtav1.symbols ] || fail "libtav1 has no symbols file"
dpkg-deb -f "$(echo "$debs" | tr ' ' '\n' | grep '/tav-tools_')" Depends | grep -q 'libtav1 (>= ' ||
    fail "tav-tools does not depend on a version of libtav1"

version=$(dpkg-query -W -f='${Version}' libtav-dev)
[ "$(run pkg-config --modversion tav)" = "${version%%-*}" ] || fail "pkg-config tav is not version $version"
# shellcheck disable=SC2046
run cc -Wall -Wextra -Werror -o consumer-pc "$here/consumer.c" $(run pkg-config --cflags --libs tav) ||
    fail "the pkg-config consumer does not build"
# The loader may name it by /lib, which is /usr/lib on a merged-/usr system.
loads_packaged_lib() { run ldd "$1" | grep -Eq "libtav\.so\.1 => (/usr)?/lib/$multiarch/libtav\.so\.1 "; }
loads_packaged_lib ./consumer-pc || { run ldd ./consumer-pc; fail "the consumer does not load $libdir/libtav.so.1"; }
run ./consumer-pc || fail "the pkg-config consumer fails"

run cmake -S "$here" -B cmake-build >cmake.log 2>&1 || { cat cmake.log; fail "find_package(tav) fails"; }
run cmake --build cmake-build >>cmake.log 2>&1 || { cat cmake.log; fail "the CMake consumer does not build"; }
run ./cmake-build/consumer || fail "the CMake consumer fails"

out=$(run tav --version) || fail "tav --version fails"
echo "$out"
echo "$out" | grep -q "^tav ${version%%-*}" || fail "tav --version does not say $version"
loads_packaged_lib /usr/bin/tav || { run ldd /usr/bin/tav; fail "tav does not load $libdir/libtav.so.1"; }

out=$(run tav-sim --boards 1 -- tav ping) || fail "tav-sim --boards 1 -- tav ping fails: $out"
echo "tav-sim --boards 1 -- tav ping: $out"
[ "$out" = PONG ] || fail "tav ping under tav-sim did not answer PONG"
run tav-sim --boards 1 -- ./consumer-pc board || fail "the consumer finds no virtual board under tav-sim"

# The bridge: the virtual board's ports as /dev/i2c-N, seen by a plain open().
out=$(run tav-sim --boards 1 -- tav-i2cdev -- sh -c 'test -e /dev/i2c-0 && cat /sys/class/i2c-dev/i2c-1/name') ||
    fail "tav-i2cdev under tav-sim fails: $out"
echo "tav-sim -- tav-i2cdev -- cat /sys/class/i2c-dev/i2c-1/name: $out"
[ "$out" = "TAV SIM0001 port 1" ] || fail "tav-i2cdev does not name the board's port 1"

script='import tav
with tav.Board() as board:
    board.ping()
    print(board.serial, board.firmware_version)'
out=$(run tav-sim --boards 1 -- /usr/bin/python3 -c "$script") || fail "the Python module fails under tav-sim: $out"
echo "python3 -c 'import tav ...' under tav-sim: $out"
run /usr/bin/python3 -c 'import tav, sys; sys.exit(0 if tav.__file__.startswith("/usr/lib/python3/dist-packages/") else 1)' ||
    fail "python3 does not import tav from the package"
run /usr/bin/python3 -c 'import importlib.metadata as m, tav, sys; sys.exit(0 if m.version("tav") == tav.__version__ else 1)' ||
    fail "importlib.metadata does not see the installed tav distribution"
doc=/usr/share/doc/python3-tav
ls "$doc"/python.md* >/dev/null 2>&1 || fail "python3-tav does not ship docs/python.md in $doc"
out=$(run tav-sim --boards 1 -- /usr/bin/python3 "$doc/examples/sensor_smbus.py") ||
    fail "the example $doc/examples/sensor_smbus.py fails under tav-sim: $out"
echo "$doc/examples/sensor_smbus.py under tav-sim: $out"

# The pytest plugin from the installed package: the sensor example, copied
# into a folder of its own, passes with plain pytest (tav-sim from
# tav-tools, the preload from umockdev, nothing from the tree).
if run /usr/bin/python3 -c 'import pytest' 2>/dev/null; then
    cp -r "$here/../../examples/sensor" "$work/sensor"
    rm -rf "$work/sensor/__pycache__"
    out=$(cd "$work/sensor" && run /usr/bin/python3 -m pytest -q -p no:cacheprovider 2>&1) ||
        fail "the sensor example fails with the installed pytest plugin: $out"
    echo "$out" | tail -1
    echo "$out" | grep -q "9 passed" || fail "the sensor example did not run its 9 tests: $out"
else
    echo "SKIP: the pytest plugin (python3-pytest is not installed)"
fi

echo "the installed packages serve pkg-config and CMake consumers, tav, tav-sim, Python and its pytest plugin"
