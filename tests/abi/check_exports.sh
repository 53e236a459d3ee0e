#!/bin/sh
# SPDX-License-Identifier: MIT
# Checks that libtav.so exports exactly the functions that its headers
# declare (tav.h and the handle API's tav_board.h), that the flat API is in
# version node TAV_1, the handle API in TAV_1.2 but for the names added
# later, which are in TAV_1.3 and TAV_1.4, and that it links hidapi's hidraw backend
# dynamically.
set -eu
lib=$1
shift

expected=$(sed -n 's/^[A-Za-z_][A-Za-z_ *]*[ *]\(TAV_[A-Za-z0-9_]*\|Set_HID_GlobalVerbose\|tav_[a-z0-9_]*\)(.*/\1/p' "$@" | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWDdBbRr]$/ && $3 !~ /^_/ {print $3}' | sed 's/@.*//' | sort -u)

if [ "$expected" != "$actual" ]; then
    echo "exports differ from the header (< header, > library):"
    printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/tav-expected.$$"
    printf '%s\n' "$actual" > "${TMPDIR:-/tmp}/tav-actual.$$"
    diff "${TMPDIR:-/tmp}/tav-expected.$$" "${TMPDIR:-/tmp}/tav-actual.$$" || true
    rm -f "${TMPDIR:-/tmp}/tav-expected.$$" "${TMPDIR:-/tmp}/tav-actual.$$"
    exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) exports match the headers"

# The exports added after 1.2.
added_in_1_3='tav_board_cancel tav_board_set_checked tav_board_get_checked'
added_in_1_4='tav_board_code_name tav_errno tav_version'

versions=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWDdBbRr]$/ && $3 ~ /@/ {print $3}')
wrong=$(printf '%s\n' "$versions" | while read -r v; do
    name=${v%%@*}
    node=${v##*@}
    case " $added_in_1_3 " in *" $name "*) want=TAV_1.3 ;; *)
    case " $added_in_1_4 " in *" $name "*) want=TAV_1.4 ;; *)
    case $name in
        TAV_1|TAV_1.2|TAV_1.3|TAV_1.4) want=$name ;;
        tav_*) want=TAV_1.2 ;;
        *) want=TAV_1 ;;
    esac ;; esac ;; esac
    [ "$node" = "$want" ] || echo "$v (wanted in $want)"
done)
if [ -n "$wrong" ]; then
    echo "exports in the wrong version node:"
    printf '%s\n' "$wrong"
    exit 1
fi

if ! readelf -d "$lib" | grep -q 'NEEDED.*\[libhidapi-hidraw\.so\.0\]'; then
    echo "libtav.so does not link libhidapi-hidraw.so.0"
    exit 1
fi
if ! readelf -d "$lib" | grep -q 'SONAME.*\[libtav\.so\.1\]'; then
    echo "libtav.so has no SONAME libtav.so.1"
    exit 1
fi
