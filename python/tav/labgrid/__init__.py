# SPDX-License-Identifier: MIT
"""The TAV board in labgrid: resources and drivers for a lab's targets.

A labgrid environment loads them with ``imports: [tav.labgrid]``:

    targets:
      main:
        resources:
          TAVBoard:
            serial: SIM0001            # optional: udev's ID_SERIAL_SHORT
        drivers:
          TAVPowerDriver: {port: B, pin: 3, delay: 1.0}
          TAVResetDriver: {port: B, pin: 4, invert: true}
          TAVI2CDriver: {port: 0}
    imports:
      - tav.labgrid

Resources (tav.labgrid.resources): TAVBoard (a board on this host, found
through udev) and NetworkTAVBoard (a board on an exporting host, see
tav.labgrid.exporter). Drivers (tav.labgrid.drivers):
TAVDigitalOutputDriver, TAVPowerDriver, TAVResetDriver and TAVI2CDriver;
that module tells which errors they raise. Importing this package
registers them all with labgrid.
"""

from __future__ import annotations

from .drivers import TAVDigitalOutputDriver, TAVI2CDriver, TAVPowerDriver, TAVResetDriver
from .resources import PRODUCT_ID, VENDOR_ID, NetworkTAVBoard, TAVBoard

__all__ = [
    "VENDOR_ID",
    "PRODUCT_ID",
    "TAVBoard",
    "NetworkTAVBoard",
    "TAVDigitalOutputDriver",
    "TAVPowerDriver",
    "TAVResetDriver",
    "TAVI2CDriver",
]
