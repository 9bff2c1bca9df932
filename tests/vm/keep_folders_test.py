#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""run-guest.py's choice of the host folders the guest binds back over its own /tmp, /run and /var/tmp.

A folder handed to the guest script (a build's bin folder in /tmp, as CI may make it) is kept without a
--keep of its own, so no runner can forget it; what lies elsewhere, or is no folder, is not bound.
"""
import importlib.util
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("run_guest", os.path.join(HERE, "run-guest.py"))
run_guest = importlib.util.module_from_spec(spec)
spec.loader.exec_module(run_guest)

failures = []


def expect(what, condition):
    if not condition:
        failures.append(what)


with tempfile.TemporaryDirectory(dir="/tmp", prefix="miravel-keep.") as top:
    build = os.path.join(top, "build")
    binary = os.path.join(build, "bin")
    prefix = os.path.join(top, "prefix")
    lone_file = os.path.join(top, "card.img")
    for folder in (binary, prefix):
        os.makedirs(folder)
    open(lone_file, "w").close()
    script = os.path.join(HERE, "capacity_guest.sh")

    cases = [
        # (what, arguments, environment, --keep, folders that must be kept, folders that must not)
        ("an argument", [binary, "good:good:1024:1024"], [], [], [binary], [top]),
        ("an --env value", [], [f"MIRAVEL_PREFIX={prefix}"], [], [prefix], [binary]),
        ("a --keep folder", [], [], [prefix], [prefix], [binary]),
        ("the outer of nested folders", [binary, build], [], [], [build], [binary]),
        ("a relative argument", [os.path.relpath(binary)], [], [], [binary], []),
        ("no file and no folder outside /tmp", [lone_file, "/usr/bin", os.path.join(top, "gone")], [], [], [],
         [lone_file, "/usr/bin", os.path.join(top, "gone")]),
    ]
    for what, arguments, environment, keep, kept, not_kept in cases:
        chosen = run_guest.folders_to_keep(script, arguments, environment, keep)
        for folder in kept:
            expect(f"{what}: {folder} is not kept (kept: {chosen})", folder in chosen)
        for folder in not_kept:
            expect(f"{what}: {folder} is kept (kept: {chosen})", folder not in chosen)

for failure in failures:
    print(f"FAIL: {failure}")
sys.exit(1 if failures else 0)
