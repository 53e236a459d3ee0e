# SPDX-License-Identifier: MIT
"""labgrid's exporter with the TAV board among the resources it exports.

    python3 -m tav.labgrid.exporter [labgrid-exporter's options] exporter.yaml

labgrid-exporter 0.4.1 exports the resource classes of its own table
(labgrid.remote.exporter.exports); any other class it publishes as written,
always available, without looking for the device. This runs the same
exporter with TAVBoard added to that table: it finds the board through
udev as a TAVBoard does, publishes a NetworkTAVBoard with the host, the
hidraw node and the serial, and marks it unavailable while it is unplugged.
Nothing of labgrid is changed on disk; the table is filled in this process.

    # exporter.yaml
    lab-bench-3:
      TAVBoard:
        serial: TAV00042
"""

from __future__ import annotations

from typing import Any, Dict

import attr

from .resources import TAVBoard

__all__ = ["TAVBoardExport", "register", "main"]


def _export_class() -> Any:
    # Imported here: the exporter needs autobahn, the drivers do not.
    from labgrid.remote.exporter import ResourceExport

    @attr.s(eq=False)
    class TAVBoardExport(ResourceExport):
        """Exports a TAVBoard of this host as a NetworkTAVBoard."""

        def __attrs_post_init__(self) -> None:
            super().__attrs_post_init__()
            self.data["cls"] = "NetworkTAVBoard"
            self.local = TAVBoard(target=None, name=None, **self.local_params)

        def _get_params(self) -> Dict[str, Any]:
            return {
                "host": self.host,
                "hidraw": self.local.hidraw,
                "serial": self.local.board_serial,
                "busnum": self.local.busnum,
                "devnum": self.local.devnum,
                "path": self.local.path,
                "vendor_id": self.local.vendor_id,
                "model_id": self.local.model_id,
            }

    return TAVBoardExport


TAVBoardExport = None


def register() -> Any:
    """Adds TAVBoard to the exporter's table of exportable classes in this
    process; returns the export class."""
    global TAVBoardExport
    from labgrid.remote import exporter

    if TAVBoardExport is None:
        TAVBoardExport = _export_class()
    exporter.exports["TAVBoard"] = TAVBoardExport
    return TAVBoardExport


def main() -> None:
    register()
    from labgrid.remote import exporter

    exporter.main()


if __name__ == "__main__":
    main()
