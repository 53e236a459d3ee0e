#!/bin/sh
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
    expect_out ""
done <<'CASES'
i2c read 0 0x80 0 4|invalid I2C address '0x80'
i2c read 0 zz 0 4|invalid I2C address 'zz'
i2c read 0 0x50 0 4090|invalid length '4090': at most 4089
i2c read 0 0x50 0 0|invalid length '0'
i2c read 0 0x50 0x100 4|invalid register '0x100'
i2c read 0 0x50 0x10000 4 --reg-len 2|invalid register '0x10000'
i2c read 0 0x50 0 4 --reg-len 3|invalid register length '3'
i2c read 0 0x50 0|missing arguments
i2c read x 0x50 0 4|invalid I2C port 'x'
i2c read 0 0x50 0 4 --bogus|unknown option '--bogus'
i2c write 0 0x50 0 1g|invalid data byte '1g'
i2c write 0 0x50 0 100|invalid data byte '100'
i2c write 0 0x50 0|missing arguments
i2c scan 256|invalid I2C port '256'
i2c speed 0 fast|invalid clock 'fast'
i2c speed 0 0|invalid clock '0'
i2c frob 0|unknown command 'frob'
gpio read I 3|invalid GPIO port 'I'
gpio read AB 3|invalid GPIO port 'AB'
gpio read A 256|invalid GPIO pin '256'
gpio write A 3 2|invalid level '2'
gpio pwm A 3 10|PWM needs two values
gpio pwm A 3 off 1|'off' takes no values
gpio pwm A 3 1 x|invalid PWM value 'x'
gpio mode A 3 out9|invalid pin mode 'out9'
gpio mode A 3 24|invalid pin mode '24'
gpio mode A 3 0|pin mode 0 is for writes only
raw 3e zz 0a|invalid byte 'zz'
led 10|invalid LED mode '10'
-i 0 ping|board positions start at 1
ping extra|unexpected argument 'extra'
frob|unknown command 'frob'
CASES

# A write longer than the library takes is refused by count.
# shellcheck disable=SC2046
run i2c write 0 0x50 0 $(printf '00 %.0s' $(seq 4081))
expect_status 2
expect_err_has "too many data bytes: 4081 (at most 4080)"

# Help is on every command, on standard output, with status 0.
for command in "" list ping version identify reset led raw "i2c" "i2c scan" "i2c read" \
    "i2c write" "i2c speed" "gpio" "gpio read" "gpio write" "gpio pwm" "gpio mode" "gpio config"; do
    # shellcheck disable=SC2086
    run $command --help
    expect_status 0
    expect_out_has "Usage: tav $command"
done

finish
