#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the seed corpora of the fuzz targets (each target's folder has seeds/): cards made by the
# system's own tools (sfdisk, mkfs.fat, mtools, mkfs.exfat) for the contents reader, and typical
# answers, calls and arguments for the others, in each target's input format (its source's header).
# The seeds are kept in the tree; run this again only to make them anew.
# Usage: scripts/fuzz-seeds.py
import os
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def write_seeds(folder, seeds):
    path = os.path.join(ROOT, folder, "seeds")
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for name, data in seeds.items():
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)


def run(command):
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sparse_card(image, whole_reader):
    """The image as the contents target reads it: its size, then its sectors that are not all zero."""
    size = os.path.getsize(image)
    out = bytearray(struct.pack("<I", (size // 512) | (0x80000000 if whole_reader else 0)))
    with open(image, "rb") as f:
        data = f.read()
    sector, sectors = 0, size // 512
    while sector < sectors:
        if data[sector * 512:(sector + 1) * 512].count(0) == 512:
            sector += 1
            continue
        first = sector
        # Runs of at most 127 sectors: a piece's length is a WORD.
        while sector < sectors and sector - first < 127 and data[sector * 512:(sector + 1) * 512].count(0) != 512:
            sector += 1
        piece = data[first * 512:sector * 512]
        out += struct.pack("<IH", first, len(piece)) + piece
    return bytes(out)


# Cards made by the system's tools: the seed's name, the card's size in MiB, whether the target also
# reads it through the whole reader (libblkid included), and the commands that make it ({img}: the image).
CARDS = [
    ("mbr-fat16-two", 16, False, [
        "printf 'start=2048, size=16384, type=6\\nstart=18432, type=e\\n' | sfdisk --no-reread -q {img}",
        "mkfs.fat -F 16 -s 1 -n FIRST --offset 2048 {img} 8192",
        "mkfs.fat -F 16 -s 1 -n SECOND --offset 18432 {img} 7168"]),
    # A label changed later lives in the root directory only.
    ("mbr-fat32-relabelled", 40, False, [
        "printf 'start=63, type=c, bootable\\n' | sfdisk --no-reread -q {img}",
        "mkfs.fat -F 32 -n HOLIDAY --offset 63 {img}",
        "MTOOLS_SKIP_CHECK=1 mlabel -i {img}@@32256 ::CAMERA"]),
    ("whole-fat12", 4, False, ["mkfs.fat -F 12 -n WHOLE {img}"]),
    ("whole-exfat", 8, False, ["mkfs.exfat -L STILLS {img}"]),
    # mkfs.exfat takes no offset: the volume is made apart and put in place.
    ("mbr-exfat", 12, False, [
        "printf 'start=2048, type=7\\n' | sfdisk --no-reread -q {img}",
        "truncate -s 11M {img}.volume && mkfs.exfat -L VIDEO {img}.volume",
        "dd if={img}.volume of={img} bs=512 seek=2048 conv=notrunc status=none"]),
    ("gpt-fat16", 8, True, [
        "printf 'label: gpt\\nstart=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n' | sfdisk --no-reread -q {img}",
        "mkfs.fat -F 16 -s 1 -n TABLET --offset 2048 {img} 3000"]),
    ("mbr-extended-chain", 8, True, [
        "printf 'start=2048, size=4096, type=6\\nstart=6144, type=5\\nstart=8192, size=2048, type=6\\n"
        "start=12288, type=6\\n' | sfdisk --no-reread -q {img}",
        "mkfs.fat -F 12 -n LOGICAL --offset 8192 {img} 1024"]),
]


def contents_seeds():
    work = tempfile.mkdtemp()
    try:
        seeds = {"blank": struct.pack("<I", 2048 | 0x80000000)}
        for name, mib, whole_reader, commands in CARDS:
            img = os.path.join(work, name + ".img")
            with open(img, "wb") as f:
                f.truncate(mib << 20)
            for command in commands:
                run(command.format(img=img))
            seeds[name] = sparse_card(img, whole_reader)
        return seeds
    finally:
        shutil.rmtree(work)


def args(*words):
    return b"\0".join(w.encode() for w in words)


def command_line_seeds():
    return {
        "image-size-label": args("--size", "64M", "--label", "My Card", "card.img"),
        "sectors-start-disk": args("--start-disk", "/opt/FreeDOS", "--sectors", "7560", "a.img"),
        "list-verbose": args("--list", "-v"),
        "check-usable": args("--check", "--usable", "--yes", "E:"),
        "several-drives": args("-y", "e:", "G:", "F:"),
        "end-of-options": args("--", "-card.img"),
        "help": args("-h"),
    }


def sense_seeds():
    def answer(op, status, sense_length, transferred, payload):
        return struct.pack("<BBBI", op, status, sense_length, transferred) + payload
    fixed = bytes([0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00, 0, 0, 0, 0])   # not ready, no medium
    deferred = bytes([0xF1, 0, 0x03, 0, 0, 0x10, 0, 10, 0, 0, 0, 0, 0x11, 0x00, 0, 0, 0, 0])  # medium error, valid
    descriptor = bytes([0x72, 0x07, 0x27, 0x00, 0, 0, 0, 0])                               # data protect
    attention = bytes([0x73, 0x06, 0x28, 0x00, 0, 0, 0, 0])                               # medium may have changed
    capacity = struct.pack(">II", 7744511, 512)
    adapter = struct.pack("<IIIIIB", 32, 32, 65536, 17, 511, 0)
    return {
        "read-fixed-no-medium": answer(0, 2, 18, 0, fixed),
        "write-fixed-deferred": answer(1, 2, 18, 0, deferred),
        "read-descriptor-protected": answer(0, 2, 8, 0, descriptor),
        "write-descriptor-changed": answer(1, 2, 8, 0, attention),
        "read-short-transfer": answer(0, 0, 0, 1024, b""),
        "capacity-good": answer(2, 0, 0, 8, capacity),
        "capacity-4k-sectors": answer(2, 0, 0, 8, struct.pack(">II", 999, 4096)),
        "adapter-limits": answer(3, 0, 0, 24, adapter),
        "call-fails": answer(4, 0, 0, 0, struct.pack("<I", 1167)),
    }


def service_answer_seeds():
    def reply(hr, payload=None):
        out = struct.pack("<BI", 1, hr & 0xFFFFFFFF)
        if payload is not None:
            out += struct.pack("<H", len(payload)) + payload
        return out
    table = bytearray(b"\xff" * 312)
    table[4 * 12:5 * 12] = struct.pack("<BBBBII", 1, 1, 2, 0, 3997696, 7)
    table[6 * 12:7 * 12] = struct.pack("<BBBBII", 0, 1, 9, 3, 0xFFFFFFFF, 8)
    path_e = "/dev/sdb".encode("utf-16-le") + b"\0\0"
    path_g = ("/dev/" + "x" * 300).encode("utf-16-le")[:512]
    return {
        "two-cards": reply(0, bytes(table)) + reply(0, path_e + bytes(512 - len(path_e))) + reply(0, path_g) +
                     reply(0) + reply(0),
        "refused-access": reply(0, bytes(table)) + reply(0, path_e) + reply(0, path_e) + reply(0x80070020) + reply(0),
        "no-answers": b"\0" * 20,
        "access-denied": reply(0x80070005, b""),
    }


def bus_call_seeds():
    def call(op, client, *fields):
        return bytes([op, client]) + b"".join(fields)
    u32 = lambda v: struct.pack("<I", v)
    array = lambda data: struct.pack("<H", len(data)) + data
    text = lambda s: bytes([len(s)]) + s.encode()
    session = (call(0, 0, u32(4242), u32(1024)) + call(2, 0, u32(4242)) + call(3, 0, u32(4242), array(b"\xff" * 312)) +
               call(3, 0, u32(4242), array(b"\xff" * 312)) + call(4, 0, u32(4242), u32(1), array(bytes(512))) +
               call(5, 0, u32(4242)) + call(5, 1, u32(77)) + call(6, 0, u32(4242)) + call(1, 0, u32(4242)))
    virtual = (call(8, 2, text("F"), text("SD"), b"\0") + call(10, 2) + call(0, 1, u32(9), u32(40)) +
               call(4, 1, u32(9), u32(2), array(bytes(512))) + call(5, 1, u32(9)) + call(9, 2, text("f")) +
               call(7, 1))
    hostile = (call(8, 0, text("ZZ"), text("Nand"), b"\x05", text("/proc/self/mem")) + call(8, 0, text("G"), text("xD"),
               b"\x09", text("../../folder")) + call(3, 0, u32(0), array(b"\0" * 311)) +
               call(4, 0, u32(0), u32(0xFFFFFFFF), array(bytes(511))))
    return {"client-session": session, "virtual-card": virtual, "hostile": hostile}


def bus_message_seeds():
    u32 = lambda v: b"u" + struct.pack("<I", v)
    array = lambda data: b"a" + bytes([len(data) & 0xFF]) + data
    text = lambda s: b"s" + bytes([len(s)]) + s.encode()
    return {
        "start-polling": bytes([0]) + u32(4242) + u32(1024),
        "get-card-table": bytes([3]) + u32(4242) + array(b"\xff" * 200),
        "get-device-path": bytes([4]) + u32(4242) + u32(7) + array(bytes(64)),
        "insert-card": bytes([7]) + text("E") + text("SD") + text("/tmp/card.img"),
        "wrong-types": bytes([1]) + b"q\x01\x00" + b"x" + bytes(8) + b"g\x02ay",
    }


def main():
    for tool in ("sfdisk", "mkfs.fat", "mlabel", "mkfs.exfat"):
        if shutil.which(tool) is None:
            sys.exit(f"fuzz-seeds: {tool} is not installed")
    write_seeds("platform/kernel/contents/fuzz", contents_seeds())
    write_seeds("ui/cli/fuzz", command_line_seeds())
    write_seeds("device/fuzz", sense_seeds())
    write_seeds("service/fuzz", service_answer_seeds())
    write_seeds("server/fuzz", bus_call_seeds())
    write_seeds("platform/com/fuzz", bus_message_seeds())


if __name__ == "__main__":
    main()
