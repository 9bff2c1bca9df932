#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Boots card images made by miravel-format in QEMU (SeaBIOS, no KVM) and checks what the boot
programs do, reading the machine from outside: the test programs' report on port E9h
(-debugcon) and the boot programs' own messages in VGA text memory (QMP pmemsave).

Usage: boot_test.py CASE --format BIN --programs DIR --work DIR
CASE is one of the names in CASES below. DIR of --programs holds the assembled test programs
KERNEL.SYS, NTLDR, IO.SYS and WINBOOT.SYS, and in chs/ the boot programs built to read by CHS
only. --format is the miravel-format executable; --work a scratch folder (one subfolder per
case, removed when the case passes)."""

import argparse
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import time
from pathlib import Path

SECTOR = 512
QEMU_TIMEOUT = 30          # seconds for one whole QEMU run; a boot takes about one
MESSAGE_WAIT = 20          # seconds to wait for a message to appear on the screen


class Failure(Exception):
    pass


def run(cmd, **kw):
    result = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        raise Failure(f"{' '.join(map(str, cmd))} failed ({result.returncode}):\n{result.stdout}{result.stderr}")
    return result.stdout


class Card:
    """An image file with one partition that starts at the sector the MBR names."""

    def __init__(self, path):
        self.path = Path(path)

    def read(self, lba, count=1):
        with open(self.path, "rb") as f:
            f.seek(lba * SECTOR)
            return bytearray(f.read(count * SECTOR))

    def write(self, lba, data):
        with open(self.path, "r+b") as f:
            f.seek(lba * SECTOR)
            f.write(data)

    def partition_start(self, index=0):
        mbr = self.read(0)
        return struct.unpack_from("<I", mbr, 446 + 16 * index + 8)[0]

    def mtools(self, tool, *args):
        env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
        return run([tool, "-i", f"{self.path}@@{self.partition_start() * SECTOR}", *args], env=env)


def make_card(fmt, work, name, size, start_disk_dir=None):
    image = work / name
    if image.exists():
        image.unlink()
    cmd = [fmt, "--size", size]
    if start_disk_dir is not None:
        cmd += ["--start-disk", str(start_disk_dir)]
    run(cmd + [str(image)])
    return Card(image)


def qemu_command(image, work, heads=None):
    """heads: give the disk a fixed geometry of that many heads and 63 sectors a track, with no
    BIOS translation, so that CHS addresses computed with it reach the right sectors."""
    if heads is None:
        disk = ["-drive", f"file={image},format=raw,if=ide,index=0,media=disk"]
    else:
        cylinders = min(Path(image).stat().st_size // (SECTOR * heads * 63), 16383)
        disk = ["-drive", f"file={image},format=raw,if=none,id=card",
                "-device", f"ide-hd,drive=card,cyls={cylinders},heads={heads},secs=63,bios-chs-trans=none"]
    return ["timeout", str(QEMU_TIMEOUT), "qemu-system-x86_64",
            "-machine", "pc", "-accel", "tcg", "-m", "64", "-nodefaults",
            "-vga", "std", "-display", "none", *disk,
            "-boot", "c",
            "-debugcon", f"file:{work / 'debugcon.txt'}",
            "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
            "-qmp", f"unix:{work / 'qmp.sock'},server=on,wait=off"]


def boot_report(card, work, heads=None):
    """Boots and returns the test program's report as a dict; the program ends QEMU itself."""
    (work / "debugcon.txt").unlink(missing_ok=True)
    proc = subprocess.run(qemu_command(card.path, work, heads), capture_output=True, text=True)
    text = (work / "debugcon.txt").read_text("latin-1") if (work / "debugcon.txt").exists() else ""
    if proc.returncode == 124:
        raise Failure(f"QEMU did not finish within {QEMU_TIMEOUT} s; port E9h said: {text!r}")
    if proc.returncode != 3:   # isa-debug-exit with value 1
        raise Failure(f"QEMU ended with {proc.returncode}, not through the test program: {proc.stderr}")
    lines = [l for l in text.splitlines() if l.strip()]
    if len(lines) != 1:
        raise Failure(f"expected one report line, got {text!r}")
    words = lines[0].split()
    report = {"program": words[0]}
    for w in words[1:]:
        key, _, value = w.partition("=")
        report[key] = value
    print("report:", lines[0])
    return report


class Qmp:
    def __init__(self, path):
        deadline = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(str(path))
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise Failure("cannot reach QEMU's QMP socket")
                time.sleep(0.05)
        self.file = self.sock.makefile("rw")
        self.file.readline()   # greeting
        self.call("qmp_capabilities")

    def call(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            line = self.file.readline()
            if not line:
                raise Failure(f"QMP closed during {command}")
            reply = json.loads(line)
            if "return" in reply:
                return reply["return"]
            if "error" in reply:
                raise Failure(f"QMP {command}: {reply['error']}")

    def close(self):
        self.sock.close()


def read_screen(qmp, work):
    dump = work / "vga.bin"
    qmp.call("pmemsave", val=0xB8000, size=80 * 25 * 2, filename=str(dump))
    cells = dump.read_bytes()[0::2]
    rows = [cells[i:i + 80].decode("cp437").rstrip() for i in range(0, len(cells), 80)]
    return "\n".join(rows)


def on_screen(screen, text):
    return text in screen or text in screen.replace("\n", "")


def boot_screen(card, work, expected, also=()):
    """Boots and waits until `expected` and every text of `also` show in VGA text memory (a boot
    program prints its lines one after another, so reading at the first one can catch it half-way);
    returns the screen."""
    (work / "qmp.sock").unlink(missing_ok=True)
    (work / "debugcon.txt").unlink(missing_ok=True)
    proc = subprocess.Popen(qemu_command(card.path, work), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    screen = ""
    try:
        qmp = Qmp(work / "qmp.sock")
        deadline = time.monotonic() + MESSAGE_WAIT
        while time.monotonic() < deadline and proc.poll() is None:
            screen = read_screen(qmp, work)
            if all(on_screen(screen, text) for text in (expected, *also)):
                break
            time.sleep(0.1)
        try:
            qmp.call("quit")
        except Failure:
            pass
        qmp.close()
    finally:
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    print("screen:\n" + screen)
    if not on_screen(screen, expected):
        raise Failure(f"{expected!r} did not appear on the screen")
    port = (work / "debugcon.txt").read_text("latin-1") if (work / "debugcon.txt").exists() else ""
    if port:
        raise Failure(f"a test program ran although none should have: {port!r}")
    return screen


def expect(report, **fields):
    for key, value in fields.items():
        if report.get(key) != value:
            raise Failure(f"{key} = {report.get(key)!r}, expected {value!r} (report {report})")


def program_sectors(path):
    return f"{Path(path).stat().st_size // SECTOR:04X}"


def check_kernel_report(report, kernel, hidden):
    size = Path(kernel).stat().st_size
    expect(report, program="KERNEL", cs="0060", ip="0000", bl="80", dl="80",
           sig="AA55", bps="0200", t54="FAT16".encode().hex().upper(),
           hidd=f"{hidden:08X}", sectors=program_sectors(kernel), bad="0000")
    if report["m14"] == "4C43":   # the bytes "C", "L" read as a little-endian word
        raise Failure("the word at SS:BP-14h reads \"CL\"")
    bpb_at = int(report["at"], 16)
    if 0x600 <= bpb_at < 0x600 + size:
        raise Failure(f"SS:BP (linear {bpb_at:#x}) lies inside the loaded kernel")


def runs(card, path):
    """Cluster runs of a file as mshowfat prints them, e.g. ['2', '4-51', '54']."""
    return re.findall(r"<([^>]*)>", card.mtools("mshowfat", path))


def root_order(card):
    names = []
    for line in card.mtools("mdir", "-a", "::/").splitlines():
        if not line or line[0] == " " or line.startswith("Directory for"):
            continue
        base, ext = line[0:8].strip(), line[9:12].strip()   # mdir prints "%-8s %-3s"
        names.append(f"{base}.{ext}" if ext else base)
    return names


def start_disk_dir(work, programs):
    fd = work / "FreeDOS"
    fd.mkdir(exist_ok=True)
    shutil.copy(programs / "KERNEL.SYS", fd / "KERNEL.SYS")
    (fd / "SYS.COM").write_bytes(b"\xC3" * 700)
    (fd / "COMMAND.COM").write_bytes(b"\xC3" * 3000)
    return fd


def fragment(card, work, file_name, local_copy):
    """Places file_name (again) with mtools so that it is fragmented and not the first root entry:
    a one-cluster gap is opened in front of a pinned file, and an empty entry takes the first
    free directory slot."""
    if file_name in root_order(card):
        card.mtools("mattrib", "-r", "-s", "-h", f"::/{file_name}")
        card.mtools("mdel", f"::/{file_name}")
    gap, pin, fill = work / "GAP.TXT", work / "PIN.TXT", work / "FILL.TXT"
    gap.write_bytes(b"g" * 100)
    pin.write_bytes(b"p" * 100)
    fill.write_bytes(b"")
    card.mtools("mcopy", str(gap), str(pin), "::/")
    card.mtools("mdel", "::/GAP.TXT")
    card.mtools("mcopy", str(fill), "::/")
    # On FAT32 mtools allocates from the FSInfo sector's next-free hint; pointing it back at
    # cluster 2 makes it fill the gap first, as it does on FAT16.
    fsinfo = card.read(card.partition_start() + 1)
    if fsinfo[0:4] == b"RRaA":
        struct.pack_into("<I", fsinfo, 492, 2)
        card.write(card.partition_start() + 1, fsinfo)
    card.mtools("mcopy", str(local_copy), f"::/{file_name}")
    pieces = runs(card, f"::/{file_name}")
    order = root_order(card)
    print(f"{file_name}: runs {pieces}, root entry {order.index(file_name)} of {len(order)}")
    if len(pieces) < 2:
        raise Failure(f"{file_name} was not fragmented: {pieces}")
    if not order or order[0] == file_name:
        raise Failure(f"{file_name} is the first root entry: {order}")


# ---------------------------------------------------------------- cases

def case_start_disk(a):
    """A start disk as miravel-format makes it (files placed by the engine) boots KERNEL.SYS."""
    card = make_card(a.format, a.work, "start.img", "64M", start_disk_dir(a.work, a.programs))
    check_kernel_report(boot_report(card, a.work), a.programs / "KERNEL.SYS", card.partition_start())


def case_start_disk_broken_pipe(a):
    """Output into a pipe whose reader is gone, before the run begins or after a few lines as
    `| head` leaves: the start disk is finished all the same, byte for byte the card of a run whose
    output is read, and it boots; the program then ends by SIGPIPE and says so on stderr."""
    fd = start_disk_dir(a.work, a.programs)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", LANG="C.UTF-8")
    blank = a.work / "blank.img"
    run([a.format, "--size", "64M", str(blank)], env=env)
    def formatted(name, how):
        image = a.work / name
        shutil.copy(blank, image)
        cmd = [a.format, "--yes", "--start-disk", str(fd), str(image)]
        if how == "read":
            run(cmd, env=env)
            return Card(image), 0, ""
        if how == "closed":
            reader, writer = os.pipe()
            os.close(reader)
            proc = subprocess.run(cmd, stdout=writer, stderr=subprocess.PIPE, text=True, env=env)
            os.close(writer)
            return Card(image), proc.returncode, proc.stderr
        script = '"$@" | head -n 3 >/dev/null; exit "${PIPESTATUS[0]}"'
        proc = subprocess.run(["bash", "-c", script, "bash", *cmd], stderr=subprocess.PIPE, text=True, env=env)
        return Card(image), proc.returncode, proc.stderr
    reference, _, _ = formatted("reference.img", "read")
    for how, killed in (("closed", -13), ("head", 141)):
        card, status, stderr = formatted(f"{how}.img", how)
        if status != killed:
            raise Failure(f"pipe {how}: exit status {status}, not that of SIGPIPE; stderr: {stderr!r}")
        if "went on to its end all the same, with exit status 0" not in stderr:
            raise Failure(f"pipe {how}: stderr does not say the run finished: {stderr!r}")
        if card.path.read_bytes() != reference.path.read_bytes():
            raise Failure(f"pipe {how}: the card differs from the complete start disk")
        for name in ("KERNEL   SYS", "SYS      COM", "COMMAND  COM"):
            if name not in card.mtools("mdir", "-a", "::/"):
                raise Failure(f"pipe {how}: mdir does not list {name}")
        check_kernel_report(boot_report(card, a.work), a.programs / "KERNEL.SYS", card.partition_start())
        print(f"pipe {how}: complete and boots")


def case_start_disk_largest(a):
    """The largest start disk (2 GiB used, 32 KiB clusters, KERNEL.SYS in four clusters)."""
    card = make_card(a.format, a.work, "start.img", "3G", start_disk_dir(a.work, a.programs))
    check_kernel_report(boot_report(card, a.work), a.programs / "KERNEL.SYS", card.partition_start())


def case_start_disk_fragmented(a):
    """KERNEL.SYS fragmented and behind other root entries still loads whole."""
    card = make_card(a.format, a.work, "start.img", "64M", start_disk_dir(a.work, a.programs))
    fragment(card, a.work, "KERNEL.SYS", a.programs / "KERNEL.SYS")
    check_kernel_report(boot_report(card, a.work), a.programs / "KERNEL.SYS", card.partition_start())


def case_start_disk_logical(a):
    """No active primary entry: the MBR program finds the active logical partition inside an
    extended partition (its EBR at sector 1) and starts it by its start-sector field."""
    card = make_card(a.format, a.work, "start.img", "64M", start_disk_dir(a.work, a.programs))
    mbr = card.read(0)
    start, size = struct.unpack_from("<II", mbr, 446 + 8)
    ebr = bytearray(SECTOR)
    struct.pack_into("<BBBBBBBBII", ebr, 446, 0x80, 0xFE, 0xFF, 0xFF, 0x0E, 0xFE, 0xFF, 0xFF, start - 1, size)
    ebr[510:512] = b"\x55\xAA"
    card.write(1, ebr)
    mbr[446:510] = bytes(64)
    # CHS fields deliberately nonsense: only the start-sector fields may be used.
    struct.pack_into("<BBBBBBBBII", mbr, 446, 0x00, 0xFE, 0xFF, 0xFF, 0x05, 0xFE, 0xFF, 0xFF, 1, size + start - 1)
    card.write(0, mbr)
    check_kernel_report(boot_report(card, a.work), a.programs / "KERNEL.SYS", start)


def case_data_card(a):
    """A plain FAT16 card has no system files: its boot code says so."""
    card = make_card(a.format, a.work, "data.img", "64M")
    screen = boot_screen(card, a.work, "Invalid system disk", also=("Replace the disk, and then press any key",))
    if "Replace the disk, and then press any key" not in screen:
        raise Failure("the prompt for a key is missing")


def case_data_card_winboot(a):
    """WINBOOT.SYS is looked for before IO.SYS: with both present, WINBOOT.SYS runs."""
    card = make_card(a.format, a.work, "data.img", "64M")
    card.mtools("mcopy", str(a.programs / "IO.SYS"), "::/IO.SYS")
    card.mtools("mcopy", str(a.programs / "WINBOOT.SYS"), "::/WINBOOT.SYS")
    expect(boot_report(card, a.work), program="WINBOOT", cs="0070", ip="0200", dl="80")


def case_data_card_disk_error(a):
    """A root directory that cannot be read (BPB_HiddSec beyond the disk): "Disk I/O error"."""
    card = make_card(a.format, a.work, "data.img", "64M")
    patch_sector(card, card.partition_start(), 28, struct.pack("<I", 0xFFFFFF00))
    screen = boot_screen(card, a.work, "Disk I/O error", also=("Replace the disk, and then press any key",))
    if "Replace the disk, and then press any key" not in screen:
        raise Failure("the prompt for a key is missing")


def case_data_card_system(a):
    """With an IO.SYS carrying MZ and BJ, the data card's boot code loads and enters it."""
    card = make_card(a.format, a.work, "data.img", "64M")
    card.mtools("mcopy", str(a.programs / "IO.SYS"), "::/IO.SYS")
    first_cluster = int(runs(card, "::/IO.SYS")[0].split("-")[0])
    report = boot_report(card, a.work)
    expect(report, program="IOSYS", cs="0070", ip="0200", dl="80", ss="0000", bp="7C00",
           di=f"{first_cluster:04X}")


def patch_sector(card, lba, offset, data):
    sector = card.read(lba)
    sector[offset:offset + len(data)] = data
    card.write(lba, sector)


# MBR program messages: (case, what is changed in sector 0 or the volume boot sector, text)
def mbr_no_active(card):
    patch_sector(card, 0, 446, b"\x00")


def mbr_two_active(card):
    patch_sector(card, 0, 462, card.read(0)[446:462])


def mbr_unreadable(card):
    patch_sector(card, 0, 446 + 8, struct.pack("<I", 0xFFFFFF00))   # far beyond the 64 MiB image


def mbr_no_signature(card):
    patch_sector(card, card.partition_start(), 510, b"\x00\x00")


MBR_MESSAGES = {
    "no_active": (mbr_no_active, "Missing operating system."),
    "two_active": (mbr_two_active, "Multiple active partitions."),
    "unreadable_partition": (mbr_unreadable, "Operating system load error."),
    "no_boot_signature": (mbr_no_signature, "Missing operating system."),
}


def mbr_message_case(key):
    def case(a):
        card = make_card(a.format, a.work, "data.img", "64M")
        patch, text = MBR_MESSAGES[key]
        patch(card)
        boot_screen(card, a.work, text)
    return case


for _key in MBR_MESSAGES:
    globals()[f"case_{_key}"] = mbr_message_case(_key)


def case_start_disk_no_kernel(a):
    """Without KERNEL.SYS the FreeDOS boot code shows its name and " err"."""
    card = make_card(a.format, a.work, "start.img", "64M", start_disk_dir(a.work, a.programs))
    card.mtools("mattrib", "-r", "-s", "-h", "::/KERNEL.SYS")
    card.mtools("mdel", "::/KERNEL.SYS")
    boot_screen(card, a.work, "FreeDOS err")


def fat32_card(a):
    card = make_card(a.format, a.work, "fat32.img", "1100M")
    boot = card.read(card.partition_start())
    if boot[82:87] != b"FAT32":
        raise Failure("miravel-format did not make a FAT32 volume")
    return card


def place_loader(card, a):
    """NTLDR fragmented, in the second cluster of a root directory that spans several."""
    names = []
    for i in range(140):   # more entries than one 4 KiB root cluster holds (128)
        p = a.work / f"F{i:03d}.TXT"
        p.write_bytes(b"")
        names.append(str(p))
    card.mtools("mcopy", *names, "::/")
    fragment(card, a.work, "NTLDR", a.programs / "NTLDR")
    if root_order(card).index("NTLDR") < 128:
        raise Failure("NTLDR is not beyond the root directory's first cluster")


def check_loader_report(report, a):
    expect(report, program="LOADER", cs="2000", ip="0000", dl="80", ss="0000", bp="7C00",
           sig="AA55", t82="FAT32".encode().hex().upper(), sectors=program_sectors(a.programs / "NTLDR"),
           bad="0000")


def case_fat32_loader(a):
    card = fat32_card(a)
    place_loader(card, a)
    check_loader_report(boot_report(card, a.work), a)


def case_fat32_active_fat(a):
    """BPB_ExtFlags naming FAT 1 as the only active one: the chain is read from FAT 1 while
    FAT 0 is wiped."""
    card = fat32_card(a)
    place_loader(card, a)
    p = card.partition_start()
    boot = card.read(p)
    reserved = struct.unpack_from("<H", boot, 14)[0]
    fat_size = struct.unpack_from("<I", boot, 36)[0]
    struct.pack_into("<H", boot, 40, 0x0081)
    card.write(p, boot)
    card.write(p + reserved, bytes(fat_size * SECTOR))
    check_loader_report(boot_report(card, a.work), a)


def case_fat32_no_loader(a):
    card = fat32_card(a)
    screen = boot_screen(card, a.work, "Remove disks or other media.", also=("Press any key to restart",))
    if "Press any key to restart" not in screen:
        raise Failure("the prompt for a key is missing")


def case_fat32_disk_error(a):
    """The continuation sector cannot be read (BPB_HiddSec beyond the disk): "Disk error"."""
    card = fat32_card(a)
    patch_sector(card, card.partition_start(), 28, struct.pack("<I", 0xFFFFFF00))
    screen = boot_screen(card, a.work, "Disk error", also=("Press any key to restart",))
    if "Press any key to restart" not in screen:
        raise Failure("the prompt for a key is missing")


def case_fat32_newer_version(a):
    """A BPB_FSVer above 0 is not understood: the boot code stops with its message."""
    card = fat32_card(a)
    place_loader(card, a)
    p = card.partition_start()
    boot = card.read(p)
    struct.pack_into("<H", boot, 42, 0x0001)
    card.write(p, boot)
    boot_screen(card, a.work, "Remove disks or other media.")


# ---------------------------------------------------------------- far partitions
# A partition that starts beyond 10 GiB: every sector the boot programs read lies past what CHS
# can address (8.4 GB) and needs more than 24 bits of LBA.

FAR_START = 10 * (1 << 30) // SECTOR + 63


def move_partition(card, work, new_start):
    """Copies the card into a sparse image whose only partition starts at new_start; the
    partition entry's start and BPB_HiddSec are moved with it, the CHS fields are not."""
    old_start = card.partition_start()
    size = struct.unpack_from("<I", card.read(0), 446 + 12)[0]
    far = Card(work / "far.img")
    with open(far.path, "wb") as out, open(card.path, "rb") as src:
        out.truncate((new_start + size) * SECTOR)
        mbr = bytearray(src.read(SECTOR))
        struct.pack_into("<I", mbr, 446 + 8, new_start)
        out.write(mbr)
        # Copy only the stretches that hold data (SEEK_DATA/SEEK_HOLE); the rest stays a hole.
        begin, end = old_start * SECTOR, (old_start + size) * SECTOR
        pos = begin
        while pos < end:
            try:
                data = os.lseek(src.fileno(), pos, os.SEEK_DATA)
            except OSError:
                break
            if data >= end:
                break
            hole = min(os.lseek(src.fileno(), data, os.SEEK_HOLE), end)
            src.seek(data)
            out.seek(new_start * SECTOR + data - begin)
            while data < hole:
                block = src.read(min(1 << 20, hole - data))
                out.write(block)
                data += len(block)
            pos = hole
    patch_sector(far, new_start, 28, struct.pack("<I", new_start))
    card.path.unlink()
    return far


def case_start_disk_far(a):
    card = make_card(a.format, a.work, "start.img", "64M", start_disk_dir(a.work, a.programs))
    far = move_partition(card, a.work, FAR_START)
    check_kernel_report(boot_report(far, a.work), a.programs / "KERNEL.SYS", FAR_START)


def case_fat32_loader_far(a):
    card = fat32_card(a)
    card.mtools("mcopy", str(a.programs / "NTLDR"), "::/NTLDR")
    far = move_partition(card, a.work, FAR_START)
    report = boot_report(far, a.work)
    check_loader_report(report, a)
    expect(report, hidd=f"{FAR_START:08X}")


# ---------------------------------------------------------------- CHS reads
# The programs built with FORCE_CHS never use the extensions. The disk gets 16 heads x 63
# sectors both in QEMU and in the BPB, and the file to load is pushed past the first 1 MiB of
# data so that its sectors lie beyond cylinder 0, where a wrong head count would read the
# wrong sectors.

CHS_HEADS = 16


def install_chs_programs(card, a, vbr_program, vbr_offset):
    chs = a.programs / "chs"
    mbr = card.read(0)
    code = (chs / "MbrBootCode.bin").read_bytes()
    mbr[0:len(code)] = code
    card.write(0, mbr)
    p = card.partition_start()
    boot = card.read(p)
    code = (chs / f"{vbr_program}.bin").read_bytes()
    boot[vbr_offset:vbr_offset + len(code)] = code
    struct.pack_into("<HH", boot, 24, 63, CHS_HEADS)
    card.write(p, boot)


def place_far(card, a, name, local_copy):
    if name in root_order(card):
        card.mtools("mattrib", "-r", "-s", "-h", f"::/{name}")
        card.mtools("mdel", f"::/{name}")
    pad = a.work / "PAD.BIN"
    pad.write_bytes(bytes(1 << 20))
    card.mtools("mcopy", str(pad), "::/")
    card.mtools("mcopy", str(local_copy), f"::/{name}")


def case_chs_start_disk(a):
    card = make_card(a.format, a.work, "start.img", "64M", start_disk_dir(a.work, a.programs))
    place_far(card, a, "KERNEL.SYS", a.programs / "KERNEL.SYS")
    install_chs_programs(card, a, "Fat16FreeDosBootCode", 62)
    check_kernel_report(boot_report(card, a.work, heads=CHS_HEADS), a.programs / "KERNEL.SYS",
                        card.partition_start())


def case_chs_data_card_system(a):
    card = make_card(a.format, a.work, "data.img", "64M")
    place_far(card, a, "IO.SYS", a.programs / "IO.SYS")
    install_chs_programs(card, a, "Fat16DosBootCode", 62)
    report = boot_report(card, a.work, heads=CHS_HEADS)
    expect(report, program="IOSYS", cs="0070", ip="0200", dl="80", ss="0000", bp="7C00")


def case_chs_fat32_loader(a):
    card = fat32_card(a)
    place_far(card, a, "NTLDR", a.programs / "NTLDR")
    install_chs_programs(card, a, "Fat32BootCode", 90)
    check_loader_report(boot_report(card, a.work, heads=CHS_HEADS), a)


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--format", required=True)
    parser.add_argument("--programs", required=True, type=Path)
    parser.add_argument("--work", required=True, type=Path)
    a = parser.parse_args()
    a.work = a.work / a.case
    shutil.rmtree(a.work, ignore_errors=True)
    a.work.mkdir(parents=True)
    if not Path(a.format).is_file():
        print(f"{a.format} does not exist; build miravel-format first", file=sys.stderr)
        return 1
    try:
        CASES[a.case](a)
    except Failure as e:
        print(f"FAIL {a.case}: {e}", file=sys.stderr)
        return 1
    shutil.rmtree(a.work, ignore_errors=True)
    print(f"PASS {a.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
