#!/bin/sh
# SPDX-License-Identifier: MIT
# The examples of `tav-i2cdev --help`, the manual page and docs/i2c-dev.md:
# the same in all three, and each passes as written, against virtual boards
# with the EEPROM's real write cycle. Those that name no tav-sim run under
# one.
set -eu
BRIDGE=$1 SIM=$2 TAV=$3 CLIENT=${4:-}
. "$(dirname "$0")/lib.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
scratch="${TMPDIR:-/tmp}/tav-i2cdev-examples.$$"
rm -rf "$scratch"
mkdir -p "$scratch/bin"
trap 'rm -rf "$scratch"' EXIT
ln -s "$BRIDGE" "$scratch/bin/tav-i2cdev"
ln -s "$SIM" "$scratch/bin/tav-sim"
ln -s /usr/bin/python3 "$scratch/bin/python3"
export PATH="$scratch/bin:/usr/sbin:/sbin:$PATH"
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"

run "$BRIDGE" --help
from_help=$(printf '%s\n' "$out" | sed -n '/^Examples:/,$p' | sed -n 's/^  //p')
from_man=$(sed -n '/^\.SH EXAMPLES/,/^\.fi/p' "$root/docs/man/tav-i2cdev.1" | sed '1,2d;$d' | sed 's/\\-/-/g')
from_doc=$(sed -n '/^```sh/,/^```/p' "$root/docs/i2c-dev.md" | sed '1d;$d' | sed 's/ *#.*$//' | head -n 4)
last="the examples"
[ -n "$from_help" ] || fail "no examples in --help"
[ "$from_help" = "$from_man" ] || fail "--help and the manual differ:
$from_help
---
$from_man"
[ "$from_help" = "$from_doc" ] || fail "--help and docs/i2c-dev.md differ:
$from_help
---
$from_doc"

# The script the last example names.
cat >"$scratch/my-smbus2-script.py" <<'PY'
from smbus2 import SMBus
with SMBus(0) as bus:
    print(hex(bus.read_byte_data(0x50, 0x10)))
PY

while IFS= read -r example; do
    case $example in
    "tav-sim "*) command=$example ;;
    *) command="tav-sim -- $example" ;;
    esac
    cd "$scratch"
    run sh -c "$command" </dev/null
    cd - >/dev/null
    expect_status 0
    case $example in
    *i2cget*) expect_out "0xab" ;;
    *i2ctransfer*) expect_out "0xff 0xff 0xff 0xff" ;;
    *my-smbus2-script.py*) expect_out "0xff" ;;
    *"i2cdetect -l"*) expect_out_has "TAV SIM0001 port 0" ;;
    esac
done <<EXAMPLES
$from_help
EXAMPLES

finish
