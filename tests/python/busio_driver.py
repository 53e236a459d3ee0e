# SPDX-License-Identifier: MIT
"""A driver written for CircuitPython's busio.I2C, as drivers there are
written: a bus-device wrapper that locks the bus around each transaction and
probes for its device, and a register-file sensor on top. Nothing here knows
of tav: it runs unchanged on tav.busio.I2C."""


class BusDevice:
    """One device at one address on a busio.I2C, locked per `with` block."""

    def __init__(self, i2c, device_address, probe=True):
        self.i2c = i2c
        self.device_address = device_address
        if probe:
            self._probe()

    def _probe(self):
        with self:
            try:
                # An address-only write; some buses cannot send one and fail,
                # so a one-byte read decides then.
                self.i2c.writeto(self.device_address, b"")
            except OSError:
                try:
                    self.i2c.readfrom_into(self.device_address, bytearray(1))
                except OSError:
                    raise ValueError("No I2C device at address: 0x%x" % self.device_address) from None

    def readinto(self, buf, *, start=0, end=None):
        self.i2c.readfrom_into(self.device_address, buf, start=start, end=end)

    def write(self, buf, *, start=0, end=None):
        self.i2c.writeto(self.device_address, buf, start=start, end=end)

    def write_then_readinto(self, out_buffer, in_buffer, *, out_start=0, out_end=None, in_start=0, in_end=None):
        self.i2c.writeto_then_readfrom(
            self.device_address, out_buffer, in_buffer,
            out_start=out_start, out_end=out_end, in_start=in_start, in_end=in_end,
        )

    def __enter__(self):
        while not self.i2c.try_lock():
            pass
        return self

    def __exit__(self, *exc):
        self.i2c.unlock()
        return False


class RegisterSensor:
    """A sensor with 8-bit registers and an auto-incrementing pointer."""

    WHO_AM_I = 0x0F
    CONTROL = 0x20
    SAMPLES = 0x28

    def __init__(self, i2c, address=0x68):
        self.device = BusDevice(i2c, address)
        self._buf = bytearray(7)

    @property
    def ident(self):
        self._buf[0] = self.WHO_AM_I
        with self.device as d:
            d.write_then_readinto(self._buf, self._buf, out_end=1, in_start=1, in_end=2)
        return self._buf[1]

    @property
    def control(self):
        self._buf[0] = self.CONTROL
        with self.device as d:
            d.write_then_readinto(self._buf, self._buf, out_end=1, in_start=1, in_end=2)
        return self._buf[1]

    @control.setter
    def control(self, value):
        self._buf[0] = self.CONTROL
        self._buf[1] = value
        with self.device as d:
            d.write(self._buf, end=2)

    def set_samples(self, values):
        out = bytearray([self.SAMPLES]) + b"".join(v.to_bytes(2, "little", signed=True) for v in values)
        with self.device as d:
            d.write(out)

    @property
    def samples(self):
        self._buf[0] = self.SAMPLES
        with self.device as d:
            d.write_then_readinto(self._buf, self._buf, out_end=1, in_start=1)
        raw = bytes(self._buf[1:7])
        return [int.from_bytes(raw[i:i + 2], "little", signed=True) for i in range(0, 6, 2)]
