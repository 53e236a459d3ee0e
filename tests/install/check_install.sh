#!/bin/sh
# SPDX-License-Identifier: MIT
# Installs the build tree into a scratch prefix, then builds and runs a C
# consumer against it twice: through pkg-config and through find_package.
set -eu
build=$1
work=$2
src=$3
prefix=$work/prefix
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

libdir=$(find "$prefix" -name 'libtav.so.1' -printf '%h\n' | head -n 1)
test -n "$libdir" || { echo "libtav.so.1 not installed"; exit 1; }
test -L "$libdir/libtav.so" || { echo "libtav.so link missing"; exit 1; }
test -f "$prefix/include/tav.h" || { echo "tav.h not installed"; exit 1; }
test -f "$prefix/lib/udev/rules.d/70-tav.rules" || { echo "udev rule not installed"; exit 1; }
grep -q 'TAG+="uaccess"' "$prefix/lib/udev/rules.d/70-tav.rules"

# A sanitizer build of the library needs its runtime loaded first.
if readelf -d "$libdir/libtav.so.1" | grep -q 'NEEDED.*libasan'; then
    LD_PRELOAD=$(cc -print-file-name=libasan.so)
    export LD_PRELOAD
    export ASAN_OPTIONS=detect_leaks=0
fi

export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -Wall -Werror -o "$work/consumer-pc" "$src/consumer.c" $(pkg-config --cflags --libs tav)
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc"

cmake -S "$src" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log"
cmake --build "$work/cmake-build" >"$work/build.log"
LD_LIBRARY_PATH="$libdir" "$work/cmake-build/consumer"
echo "installed tree serves pkg-config and find_package consumers"
