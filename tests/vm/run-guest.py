#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs a script as root in a QEMU guest with Debian's own kernel, against this machine's root file system.

The guest boots Debian 12's linux-image-amd64 kernel under TCG with a busybox initramfs built here, mounts
the host's root read-only over 9p and chroots into it, so the script runs the host's own binaries. Card
readers and card slots are attached per run, each backed by an image file on the host; the guest script
changes media and unplugs readers through QMP (tests/vm/guest-lib.sh). The script's output is printed
as it comes and its exit status becomes ours; 124 after the time-out, 125 when the guest could not run.

    run-guest.py [--usb ID=IMG[,ro][,4k]] [--reader ID=PRODUCT:IMG[;PRODUCT:IMG...]]
                 [--sd ID=IMG|ID=null:BYTES] [--env NAME=VALUE] [--keep DIR] [--timeout SECONDS] [--mem MIB] [--trace EVENT]
                 -- SCRIPT [ARGS...]

See tests/vm/README.md.
"""
import argparse
import contextlib
import fcntl
import hashlib
import json
import os
import re
import select
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# What the guest needs from the kernel's modules; their dependencies are added from each .modinfo.
MODULES = [
    "virtio_pci", "virtio_console", "9pnet_virtio", "9p", "xhci_pci", "usb_storage", "uas", "sd_mod",
    "sg", "sdhci_pci", "mmc_block", "vfat", "nls_cp437", "nls_ascii", "nls_iso8859_1", "nls_utf8",
    "loop", "exfat",
]

# Kernel command-line parameters of the modules: usb-storage otherwise waits a second before it scans
# a new reader.
MODULE_PARAMETERS = {"usb_storage": "delay_use=0"}

INIT = r"""#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for m in $(cat /modules.order); do
  insmod /modules/$m.ko $(sed -n "s/^$m //p" /modules.parameters) 2>/dev/null || echo "vm: insmod $m failed"
done
work=$(sed -n 's/.*miravel.work=\([^ ]*\).*/\1/p' /proc/cmdline)
run=$(sed -n 's/.*miravel.run=\([^ ]*\).*/\1/p' /proc/cmdline)
keep=$(sed -n 's/.*miravel.keep=\([^ ]*\).*/\1/p' /proc/cmdline)
mkdir -p /root
mount -t 9p -o trans=virtio,version=9p2000.L,ro,msize=524288,cache=loose hostroot /root || {
  echo "vm: the host root could not be mounted"; poweroff -f; }
mount -t proc proc /root/proc
mount -t sysfs sys /root/sys
mount -t devtmpfs dev /root/dev
mkdir -p /root/dev/pts /root/dev/shm
mount -t devpts devpts /root/dev/pts
mount -t tmpfs tmpfs /root/dev/shm
ln -s /proc/self/fd /root/dev/fd
ln -s /proc/self/fd/0 /root/dev/stdin
ln -s /proc/self/fd/1 /root/dev/stdout
ln -s /proc/self/fd/2 /root/dev/stderr
# Folders of the host under /tmp, /run or /var/tmp that the run needs (the checkout, the script's
# folder) are held aside before the guest's own tmpfs covers them, then put back at the same path.
i=0
for dir in $(echo "$keep" | tr ':' ' '); do
  mkdir -p /keep/$i && mount -o bind /root$dir /keep/$i; i=$((i + 1))
done
for d in tmp run var/tmp; do mount -t tmpfs -o mode=1777 tmpfs /root/$d; done
i=0
for dir in $(echo "$keep" | tr ':' ' '); do
  mkdir -p /root$dir && mount -o bind /keep/$i /root$dir || echo "vm: $dir could not be kept"; i=$((i + 1))
done
mkdir -p /root$work 2>/dev/null
mount -t 9p -o trans=virtio,version=9p2000.L,msize=524288,cache=none work /root$work || {
  echo "vm: the run folder could not be mounted"; poweroff -f; }
chroot /root /bin/bash "$run" "$work"
echo $? > /root$work/status
sync
poweroff -f
"""


def fail(message, code=125):
    print(f"run-guest: {message}", file=sys.stderr)
    sys.exit(code)


def cache_root():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.environ.get("MIRAVEL_VM_CACHE") or os.path.join(base, "miravel-vm")


def kernel_package():
    """The package that linux-image-amd64 depends on (linux-image-6.1.0-N-amd64) and its version."""
    def resolve():
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True)
        for line in out.stdout.splitlines():
            m = re.match(r"\s*Depends:\s*(linux-image-\S+)", line)
            if m:
                return m.group(1)
        return None
    name = resolve()
    if name is None and os.geteuid() == 0:
        subprocess.run(["apt-get", "update", "-qq"], check=False)
        name = resolve()
    return name


def modinfo_depends(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.search(rb"(?:^|\x00)depends=([^\x00]*)\x00", data)
    return [d for d in m.group(1).decode().split(",") if d] if m else []


@contextlib.contextmanager
def cache_lock(root):
    """Holds the cache's lock file: two runs on a cold cache (the guest tests under ctest -j) would
    otherwise unpack the same package into the same folder at once."""
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, ".lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


def build_kernel_cache():
    """Kernel and initramfs in the cache, keyed by kernel package and by this harness's init; returns
    (kernel path, initramfs path). Safe to run from several processes at once."""
    root = cache_root()
    with cache_lock(root):
        return fill_cache(root)


def replace_file(path, text):
    """Writes a small file so that a reader sees either the old contents or the new ones."""
    partial = f"{path}.{os.getpid()}.partial"
    with open(partial, "w") as f:
        f.write(text)
    os.replace(partial, path)


def fill_cache(root):
    # Which kernel linux-image-amd64 means is asked of apt at most once a day (apt-cache is slow).
    current = os.path.join(root, "current")
    package = None
    if os.path.exists(current) and time.time() - os.path.getmtime(current) < 86400:
        with open(current) as f:
            package = f.read().strip() or None
    if package is None:
        package = kernel_package()
        if package is not None:
            replace_file(current, package + "\n")
    if package is None:
        # No package lists: whatever kernel was fetched before still serves.
        found = sorted(d for d in os.listdir(root) if d.startswith("linux-image-")) if os.path.isdir(root) else []
        if not found:
            fail("cannot tell which kernel linux-image-amd64 is (apt-cache depends found nothing; run apt-get update)")
        package = found[-1]
    kdir = os.path.join(root, package)
    tree = os.path.join(kdir, "tree")
    if not os.path.isdir(os.path.join(tree, "boot")):
        os.makedirs(kdir, exist_ok=True)
        download = tempfile.mkdtemp(dir=kdir)
        os.chmod(download, 0o755)  # apt's download user must be able to write there
        r = subprocess.run(["apt-get", "download", "-q", package], cwd=download, capture_output=True, text=True)
        debs = [f for f in os.listdir(download) if f.endswith(".deb")]
        if not debs:
            fail(f"apt-get download {package} failed: {r.stderr.strip()}")
        # Unpacked beside the tree and renamed into place: a run stopped halfway leaves no tree that
        # looks complete.
        partial = tempfile.mkdtemp(prefix="tree.", suffix=".partial", dir=kdir)
        try:
            subprocess.run(["dpkg-deb", "-x", os.path.join(download, debs[0]), partial], check=True)
            os.chmod(partial, 0o755)
            shutil.rmtree(tree, ignore_errors=True)  # what an older, broken unpacking left
            os.rename(partial, tree)
        finally:
            shutil.rmtree(partial, ignore_errors=True)
            shutil.rmtree(download, ignore_errors=True)
    kernels = [f for f in os.listdir(os.path.join(tree, "boot")) if f.startswith("vmlinuz-")]
    if not kernels:
        fail(f"no kernel in {tree}/boot")
    kernel = os.path.join(tree, "boot", kernels[0])
    release = kernels[0][len("vmlinuz-"):]

    busybox = shutil.which("busybox") or "/bin/busybox"
    if not os.path.exists(busybox):
        fail("busybox is missing (scripts/setup.sh installs busybox-static)")
    key = hashlib.sha256((INIT + json.dumps(MODULES) + json.dumps(MODULE_PARAMETERS)).encode())
    with open(busybox, "rb") as f:
        key.update(f.read())
    initramfs = os.path.join(kdir, f"initramfs-{key.hexdigest()[:16]}.cpio")
    if os.path.exists(initramfs):
        return kernel, initramfs

    index = {}
    for dirpath, _, files in os.walk(os.path.join(tree, "lib", "modules", release)):
        for f in files:
            if f.endswith(".ko"):
                index[f[:-3].replace("-", "_")] = os.path.join(dirpath, f)
    order, seen = [], set()

    def visit(name):
        if name in seen:
            return
        seen.add(name)
        if name not in index:
            return  # built into the kernel
        for dep in modinfo_depends(index[name]):
            visit(dep.replace("-", "_"))
        order.append(name)
    for m in MODULES:
        visit(m)

    staging = tempfile.mkdtemp(dir=kdir)
    try:
        for d in ("bin", "proc", "sys", "dev", "root", "modules"):
            os.makedirs(os.path.join(staging, d))
        shutil.copy(busybox, os.path.join(staging, "bin", "busybox"))
        for name in order:
            shutil.copy(index[name], os.path.join(staging, "modules", name + ".ko"))
        with open(os.path.join(staging, "modules.order"), "w") as f:
            f.write("\n".join(order) + "\n")
        with open(os.path.join(staging, "modules.parameters"), "w") as f:
            f.write("".join(f"{k} {v}\n" for k, v in MODULE_PARAMETERS.items()))
        with open(os.path.join(staging, "init"), "w") as f:
            f.write(INIT)
        os.chmod(os.path.join(staging, "init"), 0o755)
        names = subprocess.run(["find", "."], cwd=staging, capture_output=True, text=True, check=True).stdout
        partial = f"{initramfs}.{os.getpid()}.partial"
        with open(partial, "wb") as out:
            subprocess.run([busybox, "cpio", "-o", "-H", "newc"], cwd=staging, input=names.encode(),
                           stdout=out, stderr=subprocess.DEVNULL, check=True)
        os.replace(partial, initramfs)
    finally:
        shutil.rmtree(staging, ignore_errors=True)
    return kernel, initramfs


class Devices:
    """QEMU arguments for the readers and slots, and the map the guest reads to find and change them."""

    def __init__(self):
        self.args = ["-device", "qemu-xhci,id=xhci"]
        self.map = {}
        self.port = 0
        self.disks = 0
        self.sd_hosts = 0

    def _blockdev(self, node, image, readonly, discard=False):
        spec = f"driver=raw,node-name={node},file.driver=file,file.filename={image}"
        if stat.S_ISSOCK(os.stat(image).st_mode):
            # A card served over NBD on a unix socket (a disk whose behaviour a script defines).
            spec = f"driver=raw,node-name={node},file.driver=nbd,file.server.type=unix,file.server.path={image}"
        if readonly:
            spec += ",read-only=on"
        if discard:
            # UNMAP and WRITE SAME with the unmap bit punch holes into the image.
            spec += ",discard=unmap"
        self.args += ["-blockdev", spec]

    @staticmethod
    def _options(text):
        parts = text.split(",")
        image, flags = parts[0], set(parts[1:])
        unknown = flags - {"ro", "4k", "discard"}
        if unknown:
            fail(f"unknown option {','.join(sorted(unknown))} for {image}", 2)
        if not os.path.isfile(image) and not (os.path.exists(image) and stat.S_ISSOCK(os.stat(image).st_mode)):
            fail(f"no image file or NBD socket {image}", 2)
        return os.path.abspath(image), "ro" in flags, "4k" in flags, "discard" in flags

    def usb(self, spec):
        ident, _, rest = spec.partition("=")
        image, readonly, big, discard = self._options(rest)
        self.port += 1
        node = f"{ident}-img"
        self._blockdev(node, image, readonly, discard)
        if big:
            # usb-storage passes no block size on to its disk: a reader with one 4096-byte unit instead.
            bot = {"driver": "usb-bot", "id": ident, "bus": "xhci.0", "port": str(self.port), "serial": ident}
            disk = {"driver": "scsi-hd", "id": f"{ident}-0", "bus": f"{ident}.0", "lun": 0, "drive": node,
                    "removable": True, "logical_block_size": 4096, "physical_block_size": 4096}
            plug, medium = [bot, disk], f"{ident}-0"
        else:
            plug = [{"driver": "usb-storage", "id": ident, "bus": "xhci.0", "port": str(self.port),
                     "drive": node, "removable": True, "serial": ident}]
            medium = f"/machine/peripheral/{ident}/{ident}.0/legacy[0]"
        for props in plug:
            self.args += ["-device", device_text(props)]
        self.map[ident] = {"kind": "usb", "medium": medium, "plug": plug, "serial": ident, "lun": 0,
                           "image": image}
        self.disks += 1

    def reader(self, spec):
        ident, _, rest = spec.partition("=")
        self.port += 1
        bot = {"driver": "usb-bot", "id": ident, "bus": "xhci.0", "port": str(self.port), "serial": ident}
        plug = [bot]
        self.args += ["-device", device_text(bot)]
        slots = {}
        for lun, slot in enumerate(rest.split(";")):
            product, _, options = slot.partition(":")
            image, readonly, big, discard = self._options(options)
            node = f"{ident}-{lun}-img"
            self._blockdev(node, image, readonly, discard)
            props = {"driver": "scsi-hd", "id": f"{ident}-{lun}", "bus": f"{ident}.0", "lun": lun, "drive": node,
                     "removable": True, "product": product}
            if big:
                props.update(logical_block_size=4096, physical_block_size=4096)
            self.args += ["-device", device_text(props)]
            plug.append(props)
            slots[f"{ident}-{lun}"] = {"kind": "slot", "medium": f"{ident}-{lun}", "serial": ident, "lun": lun,
                                       "image": image, "reader": ident}
            self.disks += 1
        self.map[ident] = {"kind": "reader", "plug": plug, "slots": sorted(slots)}
        self.map.update(slots)

    def sd(self, spec):
        ident, _, rest = spec.partition("=")
        if self.sd_hosts:
            fail("one SD slot per run (QEMU finds the card's bus only when there is one)", 2)
        node = f"{ident}-img"
        if rest.startswith("null:"):
            # A card that keeps nothing (QEMU's null-co: writes are dropped, reads give zeros). QEMU's
            # sd-card carries out an ERASE by writing every block of the range to its drive: over an image
            # file that costs about as much as writing the card, and allocates the whole image.
            image, size = rest, int(rest[len("null:"):])
            self.args += ["-blockdev", f"driver=null-co,node-name={node},size={size},read-zeroes=on"]
        else:
            image, readonly, big, _ = self._options(rest)
            if readonly or big:
                fail("an SD card takes neither ro nor 4k (QEMU refuses a read-only SD drive)", 2)
            size = os.path.getsize(image)
            self._blockdev(node, image, False)
        if size & (size - 1):
            fail(f"an SD card needs a power-of-two size ({image} has {size} bytes)", 2)
        self.sd_hosts += 1
        self.args += ["-device", f"sdhci-pci,id={ident}-host",
                      "-device", f"sd-card,id={ident},drive={node}"]
        self.map[ident] = {"kind": "sd", "image": image, "medium": ident}
        self.disks += 1


def device_text(props):
    def value(v):
        return ("on" if v else "off") if isinstance(v, bool) else str(v)
    return ",".join([props["driver"]] + [f"{k}={value(v)}" for k, v in props.items() if k != "driver"])


class QmpRelay(threading.Thread):
    """Passes the guest's QMP commands (one JSON line each, on a virtio serial port) to QEMU's monitor and
    the reply back; events go to qmp-events.log in the run folder for the guest to read."""

    def __init__(self, work):
        super().__init__(daemon=True)
        self.work = work
        self.stopping = False

    def connect(self, path):
        for _ in range(200):
            try:
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.connect(path)
                return s
            except OSError:
                s.close()
                if self.stopping:
                    return None
                time.sleep(0.05)
        return None

    def run(self):
        qmp = self.connect(os.path.join(self.work, "qmp.sock"))
        port = self.connect(os.path.join(self.work, "qmp-port.sock"))
        if qmp is None or port is None:
            return
        qmp_file = qmp.makefile("rwb", buffering=0)
        events = open(os.path.join(self.work, "qmp-events.log"), "ab", buffering=0)

        def reply():
            while True:
                line = qmp_file.readline()
                if not line:
                    return None
                message = json.loads(line)
                if "event" in message:
                    events.write(line)
                    continue
                if "QMP" in message:
                    continue
                return line

        qmp_file.write(b'{"execute":"qmp_capabilities"}\n')
        if reply() is None:
            return
        pending = b""
        while not self.stopping:
            ready, _, _ = select.select([port, qmp], [], [], 0.2)
            if qmp in ready:
                # An event between commands.
                line = qmp_file.readline()
                if not line:
                    return
                events.write(line)
            if port in ready:
                chunk = port.recv(65536)
                if not chunk:
                    return
                pending += chunk
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    if not line.strip():
                        continue
                    qmp_file.write(line + b"\n")
                    answer = reply()
                    if answer is None:
                        return
                    port.sendall(answer if answer.endswith(b"\n") else answer + b"\n")


def folders_to_keep(script, arguments, environment, keep):
    """The host folders under /tmp, /run or /var/tmp that the guest binds back in at the same path.

    The guest has a /tmp, /run and /var/tmp of its own; what the run needs from the host's (a checkout
    or a build folder under /tmp, as CI may make) would be hidden by them. Needed are the checkout, the
    script's folder, the current folder, every --keep DIR, and every existing folder that the script
    is handed as an argument or as the value of an --env variable: a runner that passes its build
    folder to the guest script cannot forget to keep it. The outermost of nested folders is enough.
    """
    needed = {os.path.dirname(os.path.dirname(HERE)), os.path.dirname(script), os.getcwd()}
    given = list(arguments) + [e.partition("=")[2] for e in environment] + list(keep)
    needed |= {os.path.abspath(folder) for folder in given if folder and os.path.isdir(folder)}
    kept = []
    for folder in sorted(needed):
        if re.match(r"/(tmp|run|var/tmp)/", folder + "/") and not any(folder.startswith(k + "/") for k in kept):
            kept.append(folder)
    return kept


def main():
    parser = argparse.ArgumentParser(description="Run a script as root in a QEMU guest with real card devices.")
    parser.add_argument("--usb", action="append", default=[], metavar="ID=IMG[,ro][,4k][,discard]",
                        help="single-slot USB card reader (usb-storage, removable medium)")
    parser.add_argument("--reader", action="append", default=[], metavar="ID=PRODUCT:IMG[;PRODUCT:IMG...]",
                        help="multi-slot USB card reader: one LUN per slot with its product name")
    parser.add_argument("--sd", action="append", default=[], metavar="ID=IMG",
                        help="built-in SD slot (sdhci-pci); ID=null:BYTES for a card that keeps nothing")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE", help="variable for the script")
    parser.add_argument("--timeout", type=float, default=300, help="seconds until the guest is stopped (124)")
    parser.add_argument("--mem", type=int, default=1024, help="guest memory in MiB")
    parser.add_argument("--trace", action="append", default=[], metavar="EVENT",
                        help="QEMU trace event to log into trace.log of the run folder (e.g. scsi_req_parsed)")
    parser.add_argument("--work", help="run folder (kept); a temporary one otherwise")
    parser.add_argument("--keep", action="append", default=[], metavar="DIR",
                        help="host folder the script needs (a build folder under /tmp), seen at the same path")
    parser.add_argument("--prepare", action="store_true", help="only fetch the kernel and build the initramfs")
    parser.add_argument("command", nargs="*", help="SCRIPT [ARGS...] (after --)")
    options = parser.parse_args()

    if shutil.which("qemu-system-x86_64") is None:
        fail("qemu-system-x86_64 is missing (scripts/setup.sh installs qemu-system-x86)")
    kernel, initramfs = build_kernel_cache()
    if options.prepare:
        print(f"kernel {kernel}\ninitramfs {initramfs}")
        return 0
    if not options.command:
        fail("no script given", 2)
    script = os.path.abspath(options.command[0])
    if not os.path.isfile(script):
        fail(f"no script {script}", 2)
    for folder in options.keep:
        if not os.path.isdir(folder):
            fail(f"no folder {folder} to keep", 2)
    kept = folders_to_keep(script, options.command[1:], options.env, options.keep)
    if any(" " in k or ":" in k for k in kept):
        fail("a folder the guest needs has a blank or a colon in its path", 2)

    devices = Devices()
    for spec in options.usb:
        devices.usb(spec)
    for spec in options.reader:
        devices.reader(spec)
    for spec in options.sd:
        devices.sd(spec)

    keep = options.work is not None
    work = os.path.abspath(options.work) if keep else tempfile.mkdtemp(prefix="miravel-vm.")
    os.makedirs(work, exist_ok=True)
    if " " in work or " " in HERE:
        fail("the run folder and the checkout need paths without spaces (they go on the kernel command line)", 2)
    for f in ("status", "qmp-events.log", "trace.log"):
        if os.path.exists(os.path.join(work, f)):
            os.unlink(os.path.join(work, f))
    with open(os.path.join(work, "devices.json"), "w") as f:
        json.dump(devices.map, f, indent=1)
    with open(os.path.join(work, "command"), "w") as f:
        f.write("\0".join([script] + options.command[1:]))
    with open(os.path.join(work, "environment"), "w") as f:
        for e in options.env:
            name, eq, value = e.partition("=")
            if not eq or not re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*", name):
                fail(f"--env wants NAME=VALUE, not {e}", 2)
            f.write(f"export {name}={shlex_quote(value)}\n")
        f.write(f"export VM_DISKS={devices.disks}\n")

    qemu = ["qemu-system-x86_64", "-machine", "q35", "-accel", "tcg", "-m", str(options.mem), "-smp", "1",
            "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-kernel", kernel, "-initrd", initramfs,
            # no_timer_check: on a busy host the emulated timer can miss the kernel's boot-time check.
            "-append", f"console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check miravel.work={work} "
                       f"miravel.run={os.path.join(HERE, 'guest-run.sh')}"
                       + (f" miravel.keep={':'.join(kept)}" if kept else ""),
            "-serial", "stdio",
            "-virtfs", "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap",
            "-virtfs", f"local,path={work},mount_tag=work,security_model=none,multidevs=remap",
            "-qmp", f"unix:{work}/qmp.sock,server=on,wait=off",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=qmpport,path={work}/qmp-port.sock,server=on,wait=off",
            "-device", "virtserialport,chardev=qmpport,name=org.miravel.qmp"] + devices.args
    for event in options.trace:
        qemu += ["-trace", f"enable={event},file={work}/trace.log"]

    relay = QmpRelay(work)
    started = time.monotonic()
    proc = subprocess.Popen(qemu, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    relay.start()
    timed_out = False
    out = proc.stdout.fileno()
    try:
        while True:
            left = options.timeout - (time.monotonic() - started)
            if left <= 0:
                timed_out = True
                break
            ready, _, _ = select.select([out], [], [], min(left, 1.0))
            if ready:
                chunk = os.read(out, 65536)
                if not chunk:
                    break
                sys.stdout.buffer.write(chunk.replace(b"\r\n", b"\n"))
                sys.stdout.flush()
    finally:
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        relay.stopping = True
    elapsed = time.monotonic() - started
    if timed_out:
        print(f"run-guest: the guest did not finish within {options.timeout:.0f} s; stopped", file=sys.stderr)
        code = 124
    else:
        try:
            with open(os.path.join(work, "status")) as f:
                code = int(f.read().strip())
        except (OSError, ValueError):
            print(f"run-guest: the guest ended without the script's status (QEMU exit {proc.returncode})",
                  file=sys.stderr)
            code = 125
    print(f"run-guest: script exited {code} after {elapsed:.1f} s in the guest", file=sys.stderr)
    if not keep:
        shutil.rmtree(work, ignore_errors=True)
    return code


def shlex_quote(text):
    return "'" + text.replace("'", "'\"'\"'") + "'"


if __name__ == "__main__":
    sys.exit(main())
