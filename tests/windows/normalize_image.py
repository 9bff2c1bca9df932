#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Zeroes the fields of a formatted card image that hold the clock or random numbers, so that two
formats of the same card with the same options can be compared byte for byte: the MBR's disk
identifier, the volume serial number of the boot sector (and of the FAT32 backup boot sector) and
the time stamps of the root directory's entries.

Usage: normalize_image.py IMAGE OUTPUT"""
import struct
import sys


def le16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def le32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def main(src, dst):
    data = bytearray(open(src, "rb").read())
    data[440:444] = b"\0" * 4  # disk identifier
    start = le32(data, 446 + 8)  # first partition's first sector
    if start == 0:
        sys.exit("no partition in the MBR of " + src)
    boot = start * 512
    sector = lambda lba: boot + lba * 512
    bps = le16(data, boot + 11)
    if bps != 512:
        sys.exit("unexpected sector size %d" % bps)
    spc = data[boot + 13]
    reserved = le16(data, boot + 14)
    fats = data[boot + 16]
    root_entries = le16(data, boot + 17)
    fat16_size = le16(data, boot + 22)
    if fat16_size:  # FAT16: serial at 39, root directory behind the FATs
        data[boot + 39:boot + 43] = b"\0" * 4
        root = sector(reserved + fats * fat16_size)
        root_bytes = root_entries * 32
    else:  # FAT32: serial at 67, backup boot sector, root directory in its cluster
        fat32_size = le32(data, boot + 36)
        root_cluster = le32(data, boot + 44)
        backup = le16(data, boot + 50)
        data[boot + 67:boot + 71] = b"\0" * 4
        if backup:
            data[sector(backup) + 67:sector(backup) + 71] = b"\0" * 4
        first_data = reserved + fats * fat32_size
        root = sector(first_data + (root_cluster - 2) * spc)
        root_bytes = spc * 512
    for entry in range(root, root + root_bytes, 32):
        if data[entry] == 0:
            break
        if data[entry + 11] == 0x0F:  # a long-name part holds no time
            continue
        data[entry + 13:entry + 20] = b"\0" * 7  # creation tenths, time, date; last access date
        data[entry + 22:entry + 26] = b"\0" * 4  # write time and date
    open(dst, "wb").write(data)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
