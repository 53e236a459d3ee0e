# SPDX-License-Identifier: MIT
"""The TAV board as labgrid resources: TAVBoard, a board on this host found
through udev, and NetworkTAVBoard, a board on an exporting host (see
tav.labgrid.exporter). Both register with labgrid's target_factory when
this module is imported.
"""

from __future__ import annotations

from typing import Any, Optional

import attr
from labgrid.factory import target_factory
from labgrid.resource.common import NetworkResource
from labgrid.resource.udev import USBResource

__all__ = ["VENDOR_ID", "PRODUCT_ID", "TAVBoard", "NetworkTAVBoard"]

VENDOR_ID = "0483"
PRODUCT_ID = "dada"


def _usb_value(device: Any, prop: str, attribute: str) -> Optional[str]:
    """A udev property of the board's USB device, or else its sysfs
    attribute (emulated devices and minimal udev set-ups carry only the
    attributes)."""
    value = device.properties.get(prop)
    if value is None:
        raw = device.attributes.get(attribute)
        if raw is not None:
            value = raw.decode("utf-8", "replace") if isinstance(raw, bytes) else str(raw)
    return value


@target_factory.reg_resource
@attr.s(eq=False)
class TAVBoard(USBResource):
    """A TAV board attached to this host: its hidraw node, found by vendor
    0483, product dada and, when given, the serial (udev's
    ID_SERIAL_SHORT). Further udev properties can be given in `match`."""

    serial = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))

    def __attrs_post_init__(self) -> None:
        self.match["SUBSYSTEM"] = "hidraw"
        super().__attrs_post_init__()

    def filter_match(self, device: Any) -> bool:
        usb = device.find_parent("usb", "usb_device")
        if usb is None:
            return False
        if (_usb_value(usb, "ID_VENDOR_ID", "idVendor") or "").lower() != VENDOR_ID:
            return False
        if (_usb_value(usb, "ID_MODEL_ID", "idProduct") or "").lower() != PRODUCT_ID:
            return False
        if self.serial is not None and _usb_value(usb, "ID_SERIAL_SHORT", "serial") != self.serial:
            return False
        return super().filter_match(device)

    @property
    def hidraw(self) -> Optional[str]:
        """The board's hidraw node (/dev/hidrawN), None while it is absent."""
        return self.device.device_node if self.device is not None else None

    def _usb(self, prop: str, attribute: str) -> Optional[str]:
        if self.device is None:
            return None
        usb = self.device.find_parent("usb", "usb_device")
        return _usb_value(usb, prop, attribute) if usb is not None else None

    @property
    def vendor_id(self) -> Optional[int]:
        value = self._usb("ID_VENDOR_ID", "idVendor")
        return int(value, 16) if value else None

    @property
    def model_id(self) -> Optional[int]:
        value = self._usb("ID_MODEL_ID", "idProduct")
        return int(value, 16) if value else None

    @property
    def board_serial(self) -> Optional[str]:
        """The serial of the board found (whether or not `serial` was given)."""
        return self._usb("ID_SERIAL_SHORT", "serial")


@target_factory.reg_resource
@attr.s(eq=False)
class NetworkTAVBoard(NetworkResource):
    """A TAV board on the exporting host `host`, at its hidraw node there.

    tav.labgrid.exporter publishes it for a TAVBoard of an exporter's
    configuration; it can also be written into an exporter's configuration
    (or an environment) by hand with its host and hidraw node."""

    hidraw = attr.ib(validator=attr.validators.instance_of(str))
    serial = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    busnum = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(int)))
    devnum = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(int)))
    path = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))
    vendor_id = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(int)))
    model_id = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(int)))

    @property
    def board_serial(self) -> Optional[str]:
        return self.serial
