#!/bin/sh
# SPDX-License-Identifier: MIT
# Bad command lines are refused before anything reaches a board: with no
# board attached, a command that got as far as opening one would fail with
# "no board" (status 1) instead of naming the argument (status 2).
set -eu
TAV=$1 SIM=$2
. "$(dirname "$0")/lib.sh"
under_sim --boards 0

# arguments | words the message must hold
while IFS='|' read -r arguments expected; do
    [ -n "$arguments" ] || continue
    # shellcheck disable=SC2086
    run $arguments
    expect_status 2
    expect_err_has "$expected"
    expect_err_lacks "no board"
    expect_out ""
done <<'CASES'
i2c read 0 0x80 0 4|invalid I2C address '0x80'
i2c read 0 128 0 4|invalid I2C address '128'
i2c read 0 zz 0 4|invalid I2C address 'zz'
i2c read 0 50x 0 4|invalid I2C address '50x'
i2c read 0 0x03 0 4|I2C address '0x03' is reserved
i2c read 0 0x78 0 4|I2C address '0x78' is reserved
i2c read 0 0x50 0 4090|invalid length '4090': must be 1 to 4089
i2c read 0 0x50 0 0|invalid length '0': must be 1 to 4089
i2c read 0 0x50 0x100 4|invalid register '0x100'
i2c read 0 0x50 256 4|invalid register '256'
i2c read 0 0x50 0x10000 4 --reg-len 2|invalid register '0x10000'
i2c read 0 0x50 1 4 --reg-len 0|invalid register '1'
i2c read 0 0x50 0 4 --reg-len 5|invalid register length '5'
i2c read 0 0x50 0 4 -x --json|choose one of
i2c read 0 0x50|missing arguments
i2c read x 0x50 0 4|invalid I2C port 'x'
i2c read 0 0x50 0 4 --bogus|unknown option '--bogus'
i2c write 0 0x50 0 1g|invalid data byte '1g'
i2c write 0 0x50 0 256|invalid data byte '256'
i2c write 0 0x50 0 ff|invalid data byte 'ff'
i2c write 0 0x50 0|missing arguments
i2c write 0 0x50 0 1 -d /dev/null|unexpected argument '1'
i2c scan 256|invalid I2C port '256'
i2c scan 0 0x70 0x10|FIRST (0x70) is above LAST (0x10)
i2c scan 0 0x00|I2C address '0x00' is reserved
i2c scan 0 0x08 0x7f|I2C address '0x7f' is reserved
i2c scan 0 -L --json|choose --list or --json
i2c transfer 0 w1@0x50 0x00 r4 r4|these 3 messages cannot be sent as one transfer
i2c transfer 0 r4@0x50 w1 0x00|these 2 messages cannot be sent as one transfer
i2c transfer 0 w5@0x50 1 2 3 4 5 r4|register address of at most 2 bytes, not 5
i2c transfer 0 w1@0x50 0x00 r4@0x51|the write goes to 0x50 and the read to 0x51
i2c transfer 0 w1@0x50 0x00 r4090|a read carries 1 to 4089 bytes
i2c transfer 0 r0@0x50|a read carries 1 to 4089 bytes, not 0
i2c transfer 0 r8|the first message needs an address
i2c transfer 0 w2@0x50 1|message 1 writes 2 bytes but 1 follow
i2c transfer 0 w0@0x50|an empty write cannot be sent alone
i2c transfer 0 w2@0x50 1 2 -l 2|has no data after 2 register bytes
i2c transfer 0 w1@0x50 0 r2 -l 1|-l sets how a lone write is split
i2c transfer 0 x3@0x50|invalid message 'x3@0x50'
i2c transfer 0 w3@0x50 0x10 0x00p|the suffix 'p' of '0x00p' (a pseudo-random sequence) is not supported
i2c transfer 0 w3@0x50 0x10 0x100+|invalid data byte '0x100'
i2c transfer 0 w3@0x50 0x10 0x01+ 0x02|invalid message '0x02'
i2c transfer 0 w5000@0x50 0x10 0x00=|message 1 writes 5000 bytes; the board carries at most 4082
i2c read -w 0 0x50 0 4|a word is 2 bytes, not 4
i2c read -w -x 0 0x50 0|choose --word or --raw
i2c read -r 0 0x50 0 4|unknown option '-r'
i2c write -m 0 0 0x50 0 1|invalid mask '0': must be 1 to 255
i2c write -m 0x100 0 0x50 0 1|invalid mask '0x100'
i2c write -r -l 0 0 0x50 0 1|-m and -r read the register back
i2c transfer 0 r2@0x7f|I2C address '0x7f' is reserved
i2c speed 0 fast|invalid clock 'fast'
i2c speed 0 0|invalid clock '0'
i2c speed 0 09|invalid clock '09'
i2c speed 0|the board cannot report the clock of port 0; give HZ to set it
i2c read 0 09 0 4|invalid I2C address '09': not a number (0x.. hexadecimal, 0.. octal, or decimal)
i2c read 0 0x50 0 08|invalid length '08': not a number
i2c read 0 0x50 0 0 --reg-len 08|invalid register length '08'
i2c read -- 0 0x50 -1 4|invalid register '-1': must be 0 to 255
i2c read 0 0x50 0 010000|invalid length '010000': must be 1 to 4089
i2c read 0 0170 0 4|I2C address '0170' is reserved
gpio get B09|invalid GPIO line 'B09'
gpio read A 0400|invalid GPIO pin '0400': must be 0 to 255
i2c frob 0|unknown command 'frob'
eeprom write 0 0x50|-d FILE is missing
eeprom read 0 0x50 --input /dev/null|unknown option '--input'
eeprom verify 0 0x50 -d x --write-time 5|unknown option '--write-time'
eeprom read 0 0x70 --size 4096 --page 32 --address-bytes 1|take device addresses 0x70 to 0x7f; that runs past 0x77
eeprom read 0 0x50 --page 3|invalid page size '3'
eeprom read 0 0x50 --address-bytes 3|invalid address bytes '3'
eeprom read 0 0x50 --size 0|invalid size '0'
eeprom frob|unknown command 'frob'
gpio read I 3|invalid GPIO port 'I'
gpio read AB 3|invalid GPIO port 'AB'
gpio read A 256|invalid GPIO pin '256'
gpio write A 3 2|invalid level '2'
gpio get B|invalid GPIO line 'B'
gpio get I3|invalid GPIO line 'I3'
gpio get B3 B256|invalid GPIO line 'B256'
gpio set B3|invalid setting 'B3'
gpio set B3=2|invalid level '2'
gpio set B3=1 X1=0|invalid GPIO line 'X1'
gpio info J|invalid GPIO port 'J'
gpio pwm A 3 10|PWM needs two values
gpio pwm A 3 off 1|'off' takes no values
gpio pwm A 3 1 x|invalid PWM value 'x'
gpio mode A 3 out9|invalid pin mode 'out9'
gpio mode A 3 24|invalid pin mode '24'
gpio mode A 3 0|invalid pin mode '0'
gpio mode A 3 out2|out2 is set with a level
gpio mode A 3 in1 1|in1 is set with a read
raw 0x3e 0x50|the bytes must end with a newline (0x0a)
raw 0x3e 0x0a 0x50 0x0a|only the last byte may be a newline
raw 0x3e 0x50 0x100 0x0a|invalid data byte '0x100'
led 10|invalid LED mode '10'
-i 0 ping|board positions start at 1
-p /dev/null -s X ping|choose the board with -s or with -p, not both
ping -i 1 --path /dev/null|choose the board with -i or with -p, not both
-s X -i 1 ping -p /dev/null|choose the board with one of -s, -i and -p
ping -p|option '-p' needs an argument
--timeout x ping|invalid timeout 'x'
ping --timeout -1|invalid timeout '-1'
ping extra|unexpected argument 'extra'
frob|unknown command 'frob'
CASES

# An empty path names no board: the command line's fault, not a board's.
run -p "" ping
expect_status 2
expect_err_has "the board's path is empty"
expect_err_lacks "no board"

# Numbers: each word is accepted, or refused as no number or as out of
# range, exactly where i2cget refuses it as a chip address (it checks the
# address before it opens the bus, so no bus is needed). Accepted words get
# as far as looking for a board here.
command -v i2cget >/dev/null || fail "i2cget (Debian's i2c-tools) is missing"
for word in 80 0x50 0X50 0120 010 0170 09 080 0x 1g 0x5g -1 +80 0x7 8 0b101 1e2 00 0x00000050; do
    verdict=$(helper i2cget -y 0 "$word" 0 2>&1 | head -1)
    case $verdict in
        *"not a number"*) expected="not a number" ;;
        *"out of range"*) expected="range" ;;
        *) expected="accepted" ;;
    esac
    run i2c read -- 0 "$word" 0 4
    case $status:$err in
        1:*"no board"*) found="accepted" ;;
        2:*"not a number"*) found="not a number" ;;
        2:*"must be 0x00 to 0x7f"* | 2:*"is reserved"*) found="range" ;;
        *) found="unexpected" ;;
    esac
    [ "$found" = "$expected" ] || fail "address '$word': $found here, $expected by i2cget ($verdict)"
done

# A write longer than one transfer carries is refused by count.
# shellcheck disable=SC2046
run i2c write 0 0x50 0 $(printf '0 %.0s' $(seq 4081))
expect_status 2
expect_err_has "too many data bytes: 4081 (at most 4080)"

# Files that cannot be used: a sentence and status 1, still before a board
# is looked for.
printf '' >"$scratch/empty"
helper head -c 4081 /dev/zero >"$scratch/big"
helper head -c 300 /dev/zero >"$scratch/300"
# arguments | words the message must hold
while IFS='|' read -r arguments expected; do
    [ -n "$arguments" ] || continue
    # shellcheck disable=SC2086
    run $arguments
    expect_status 1
    expect_err_has "$expected"
    expect_err_lacks "no board"
done <<CASES
i2c write 0 0x50 0 -d $scratch/missing|cannot read '$scratch/missing': No such file or directory
i2c write 0 0x50 0 -d $scratch/empty|'$scratch/empty' is empty
i2c write 0 0x50 0 -d $scratch/big|holds more than 4080 bytes; one write carries at most 4080
i2c read 0 0x50 0 4 -o $scratch/no/such/file|cannot write '$scratch/no/such/file'
eeprom write -t 24c02 0 0x50 -d $scratch/300|holds more than the EEPROM's 256 bytes
eeprom write -d /dev/zero -t 24c02 0 0x50|'/dev/zero' holds more than the EEPROM's 256 bytes
eeprom write -d /dev/zero 0 0x50 --size 0x80000 --page 128 --address-bytes 2|'/dev/zero' holds more than the EEPROM's 524288 bytes
eeprom verify -d /dev/zero --type 24c02 0 0x50|'/dev/zero' holds more than the EEPROM's 256 bytes
i2c write -d /dev/zero 0 0x50 0|'/dev/zero' holds more than 4080 bytes
eeprom verify -t 24c02 0 0x50 -d $scratch/missing|cannot read '$scratch/missing'
eeprom read -t 24c02 0 0x50 -o $scratch/no/such/file|cannot write
CASES

# Help is on every command, on standard output, with status 0; a group
# also answers "help".
for command in "" list ping version identify reset led raw i2c "i2c list" "i2c scan" \
    "i2c read" "i2c write" "i2c transfer" "i2c speed" eeprom "eeprom read" "eeprom write" \
    "eeprom verify" gpio "gpio get" "gpio set" "gpio info" "gpio read" "gpio write" \
    "gpio pwm" "gpio mode" "gpio config"; do
    # shellcheck disable=SC2086
    run $command --help
    expect_status 0
    expect_out_has "Usage: tav $command"
done
for group in i2c eeprom gpio; do
    run "$group" help
    expect_status 0
    expect_out_has "Usage: tav $group COMMAND"
    run help "$group"
    expect_status 0
    expect_out_has "Usage: tav $group COMMAND"
    run "$group" -v --help
    expect_status 0
    expect_out_has "Usage: tav $group COMMAND"
done
# "tav help COMMAND..." is that command's help.
for command in list "i2c read" "eeprom write" "gpio set"; do
    # shellcheck disable=SC2086
    run help $command
    expect_status 0
    expect_out_has "Usage: tav $command "
done
run help frob
expect_status 2
expect_err_has "unknown command 'frob'"
run i2c read --version
expect_status 2
expect_err_has "unknown option '--version'"
run help
expect_status 0
expect_out_has "Usage: tav "

# Bash completion: each option once, and none that the command refuses.
completion="$(dirname "$0")/../../tools/tav/tav.bash-completion"
# complete WORDS...: what completion offers after the words (the last one
# being completed).
complete_words() {
    bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tav
             printf "%s\n" "${COMPREPLY[@]}"' bash "$completion" "$@"
}
for words in "tav i2c write -" "tav eeprom write -" "tav eeprom verify -" "tav i2c read -" "tav -" \
    "tav i2c -" "tav gpio set -"; do
    # shellcheck disable=SC2086
    offered=$(complete_words $words)
    last="completion of '$words'"
    for option in -i -s -p -v -h --json -y; do
        [ "$(printf '%s\n' "$offered" | grep -cx -- "$option")" -eq 1 ] ||
            fail "'$option' is not offered exactly once: $(echo $offered)"
    done
    # --version stands before the command only.
    case $words in
        "tav -") expected=1 ;;
        *) expected=0 ;;
    esac
    [ "$(printf '%s\n' "$offered" | grep -cx -- --version)" -eq "$expected" ] ||
        fail "--version offered where it is $([ "$expected" -eq 1 ] || echo "not ")accepted"
done
offered=$(complete_words tav i2c write --)
printf '%s\n' "$offered" | grep -qx -- --data || fail "i2c write does not offer --data"
# eeprom's -t offers the part names; raw's -t takes no argument.
for words in "tav eeprom write -t 24c" "tav eeprom read --type 24c"; do
    # shellcheck disable=SC2086
    offered=$(complete_words $words)
    last="completion of '$words'"
    [ "$(echo $offered)" = "24c00 24c01 24c02 24c04 24c08 24c16 24c32 24c64 24c128 24c256 24c512 24c1024 24c2048" ] ||
        fail "the parts are not offered: $(echo $offered)"
done
offered=$(complete_words tav raw -t "")
last="completion of 'tav raw -t'"
printf '%s\n' "$offered" | grep -qx -- --json || fail "nothing offered after raw's -t"
offered=$(complete_words tav gpio write --as)
last="completion of 'tav gpio write --as'"
[ "$offered" = "--as-output" ] || fail "gpio write does not offer --as-output"

finish
