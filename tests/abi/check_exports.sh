#!/bin/sh
# Checks that libtav.so exports exactly the functions that tav.h declares,
# and that it links hidapi's hidraw backend dynamically.
set -eu
lib=$1
header=$2

expected=$(sed -n 's/^[A-Za-z_][A-Za-z_ *]*[ *]\(TAV_[A-Za-z0-9_]*\|Set_HID_GlobalVerbose\)(.*/\1/p' "$header" | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWDdBbRr]$/ && $3 !~ /^_/ {print $3}' | sed 's/@.*//' | sort -u)

if [ "$expected" != "$actual" ]; then
    echo "exports differ from the header (< header, > library):"
    printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/tav-expected.$$"
    printf '%s\n' "$actual" > "${TMPDIR:-/tmp}/tav-actual.$$"
    diff "${TMPDIR:-/tmp}/tav-expected.$$" "${TMPDIR:-/tmp}/tav-actual.$$" || true
    rm -f "${TMPDIR:-/tmp}/tav-expected.$$" "${TMPDIR:-/tmp}/tav-actual.$$"
    exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) exports match the header"

if ! readelf -d "$lib" | grep -q 'NEEDED.*\[libhidapi-hidraw\.so\.0\]'; then
    echo "libtav.so does not link libhidapi-hidraw.so.0"
    exit 1
fi
if ! readelf -d "$lib" | grep -q 'SONAME.*\[libtav\.so\.1\]'; then
    echo "libtav.so has no SONAME libtav.so.1"
    exit 1
fi
