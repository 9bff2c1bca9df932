#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Fails when a test of the build tree lacks a room label or a kind label, or has two of either.

    check-test-labels.py BUILD_DIR "ROOM;ROOM..." "KIND;KIND..."
"""
import json
import subprocess
import sys


def main():
    build, rooms, kinds = sys.argv[1], set(sys.argv[2].split(";")), set(sys.argv[3].split(";"))
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    tests = json.loads(listing)["tests"]
    if not tests:
        print(f"no tests listed in {build}")
        return 1
    bad = []
    for test in tests:
        if test["name"].endswith("_NOT_BUILT"):
            continue  # a test program not built yet (a quick build of another room): nothing to run
        labels = set()
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels = set(prop["value"])
        if len(labels & rooms) != 1 or len(labels & kinds) != 1:
            bad.append(f"{test['name']}: labels {sorted(labels) or 'none'}")
    for line in bad:
        print(line)
    if bad:
        print(f"{len(bad)} tests need exactly one room ({', '.join(sorted(rooms))}) "
              f"and one kind ({', '.join(sorted(kinds))})")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
