#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What the dynamic loader brings in when the command line and the card service start: libblkid is
# loaded only for a card whose layout its own sectors do not name, libsystemd (and the six libraries
# it brings) only when the bus is first used, and the mount table is read without libmount (and so
# without libselinux and libpcre2). Each library more is opened, mapped and relocated at every start.
# Usage: start_libraries.sh PROGRAM...
set -euo pipefail
status=0
for program in "$@"; do
  loaded=$(LD_TRACE_LOADED_OBJECTS=1 "$program" | awk '{ print $1 }')
  [ -n "$loaded" ] || { echo "FAIL: $program: the loader listed nothing"; status=1; continue; }
  for unwanted in libblkid libsystemd libgcrypt libmount libselinux libpcre2; do
    if grep -q "^$unwanted" <<<"$loaded"; then
      echo "FAIL: $program loads $unwanted at start"
      status=1
    fi
  done
  echo "$program: $(wc -l <<<"$loaded") objects"
done
exit $status
