# SPDX-License-Identifier: GPL-3.0-or-later
# A card for nbdkit's python plugin that reports `size` bytes and keeps only the first `real`, stored
# in the sparse file `store`; past `real` it lies as `kind` says:
#   good   no lie (real is ignored: the whole size is kept)
#   wrap   addresses wrap around: byte offset o lands on o % real
#   drop   writes are lost; reads return zeros
#   error  reads and writes fail (EIO)
#   nbdkit -U SOCKET python tests/vm/fake_card.py size=BYTES real=BYTES kind=KIND store=FILE
import errno
import builtins
import os

import nbdkit

API_VERSION = 2
settings = {"size": 0, "real": 0, "kind": "good", "store": ""}


def config(key, value):
    if key not in settings:
        raise RuntimeError(f"unknown parameter {key}")
    settings[key] = value if key in ("kind", "store") else int(value)


def config_complete():
    if settings["kind"] not in ("good", "wrap", "drop", "error"):
        raise RuntimeError(f"unknown kind {settings['kind']}")
    if settings["kind"] == "good":
        settings["real"] = settings["size"]
    if not 0 < settings["real"] <= settings["size"] or not settings["store"]:
        raise RuntimeError("need 0 < real <= size and a store")
    with builtins.open(settings["store"], "ab") as f:
        f.truncate(settings["real"])


def open(readonly):  # noqa: A001 - the plugin's entry point has this name
    return os.open(settings["store"], os.O_RDWR if not readonly else os.O_RDONLY)


def close(fd):
    os.close(fd)


def get_size(fd):
    return settings["size"]


def pieces(count, offset):
    """(store offset or None, buffer start, length) for each run of the request."""
    real, kind = settings["real"], settings["kind"]
    done = 0
    while done < count:
        at = offset + done
        if at < real:
            length = min(count - done, real - at)
            yield at, done, length
        elif kind == "wrap":
            inner = at % real
            length = min(count - done, real - inner)
            yield inner, done, length
        else:
            length = count - done
            yield None, done, length
        done += length


def fail_if_erroring():
    """Past the real end, a card of kind error fails the command as a medium error."""
    if settings["kind"] == "error":
        nbdkit.set_error(errno.EIO)
        raise OSError(errno.EIO, "past the card's real end")


def pread(fd, buf, offset, flags):
    for at, start, length in pieces(len(buf), offset):
        if at is None:
            fail_if_erroring()
            buf[start:start + length] = bytes(length)
        else:
            buf[start:start + length] = os.pread(fd, length, at)


def pwrite(fd, buf, offset, flags):
    for at, start, length in pieces(len(buf), offset):
        if at is None:
            fail_if_erroring()
            continue
        os.pwrite(fd, bytes(buf[start:start + length]), at)


def flush(fd, flags):
    os.fsync(fd)
