# SPDX-License-Identifier: MIT
"""An smbus2 script as it would run on any Linux I2C bus: byte, word, block
and i2c_rdwr transfers on bus 0, printing what it reads back."""
import sys

from smbus2 import SMBus, i2c_msg

bus_number = int(sys.argv[1]) if len(sys.argv) > 1 else 0
with SMBus(bus_number) as bus:
    bus.write_byte_data(0x50, 0x30, 0x5A)
    print("byte", hex(bus.read_byte_data(0x50, 0x30)))
    bus.write_word_data(0x50, 0x32, 0xBEEF)
    print("word", hex(bus.read_word_data(0x50, 0x32)))
    bus.write_i2c_block_data(0x50, 0x40, [0x10, 0x20, 0x30, 0x40, 0x50])
    print("block", " ".join(hex(b) for b in bus.read_i2c_block_data(0x50, 0x40, 5)))
    write = i2c_msg.write(0x50, [0x48, 0xC0, 0xFF, 0xEE])
    bus.i2c_rdwr(write)
    pointer = i2c_msg.write(0x50, [0x48])
    read = i2c_msg.read(0x50, 3)
    bus.i2c_rdwr(pointer, read)
    print("rdwr", " ".join(hex(b) for b in read))
    try:
        bus.read_byte_data(0x33, 0)
    except OSError as e:
        print("nack", e.errno)
