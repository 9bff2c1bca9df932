#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""How far from the start of an SD card the ERASE ranges in a QEMU trace reach without a gap.

    sd-erase-coverage.py TRACE BYTES

Reads QEMU's sdcard_erase events (the addresses of the first and the last block of each range) from
the trace file, prints how many ranges there were and how much of the card's BYTES they cover
from sector 0 on, and exits 0 when that is the whole card, 1 otherwise.
"""
import re
import sys


# Above 2 GiB a card is high capacity (SDHC, SDXC), and QEMU makes it one: its commands, and the
# trace, give block numbers; a smaller card's give byte addresses.
HIGH_CAPACITY_ABOVE = 2 << 30


def main():
    trace, size = sys.argv[1], int(sys.argv[2])
    unit = 512 if size > HIGH_CAPACITY_ABOVE else 1
    with open(trace) as f:
        ranges = sorted((int(a, 16), int(b, 16))
                        for a, b in re.findall(r"sdcard_erase addr first (0x[0-9a-f]+) last (0x[0-9a-f]+)", f.read()))
    end = 0
    for first, last in ranges:
        if first * unit > end:
            break
        end = max(end, last * unit + 512)
    print(f"sdcard_erase: {len(ranges)} ranges, covering {end} of {size} bytes from the start")
    return 0 if ranges and end >= size else 1


if __name__ == "__main__":
    sys.exit(main())
