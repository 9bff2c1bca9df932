#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What miravel-format costs before it does anything: `miravel-format --help` against /bin/true, over
# repeated runs (perf stat: processor time, page faults, wall time), and the shared libraries the
# dynamic loader brings in. On a loaded machine the wall times wander; the processor time and the
# page faults are the figures to compare. With a second folder the same is measured for its program
# too, alternating, so that two builds are compared under the same load. Not a test.
#
#   bench/startup_bench.sh [BIN_DIR] [RUNS] [OTHER_BIN_DIR]     (defaults: build/bin, 200)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/bin}")
runs=${2:-200}
other=${3:+$(realpath "$3")}
command -v perf >/dev/null || { echo "perf is needed (linux-perf)" >&2; exit 1; }
programs=("$bin/miravel-format")
[ -n "$other" ] && programs+=("$other/miravel-format")
for program in "${programs[@]}"; do
  [ -x "$program" ] || { echo "missing $program" >&2; exit 1; }
done

# perf stat's summary of one command as "task-clock-ms page-faults elapsed-ms".
stat_of() {
  perf stat -x, -r "$runs" -e task-clock,page-faults -- "$@" 2>&1 >/dev/null | awk -F, -v runs="$runs" '
    $3 == "task-clock" { clock = $1 }
    $3 == "page-faults" { faults = $1 }
    END { printf "%.2f %d\n", clock, faults }'
}
wall_of() {
  local t0 t1
  t0=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@" >/dev/null 2>&1 || true; done
  t1=$(date +%s%N)
  awk -v ns=$((t1 - t0)) -v n="$runs" 'BEGIN { printf "%.2f", ns / n / 1e6 }'
}
libraries_of() {
  LD_TRACE_LOADED_OBJECTS=1 "$1" | awk '$1 !~ /^linux-vdso/ { n++ } END { print n }'
}

printf '%-48s %10s %12s %10s %10s\n' program cpu_ms page_faults wall_ms libraries
for round in 1 2 3; do
  for program in "${programs[@]}" /bin/true; do
    read -r clock faults < <(stat_of "$program" --help)
    wall=$(wall_of "$program" --help)
    libs=$(libraries_of "$program")
    printf '%-48s %10s %12s %10s %10s\n' "$program" "$clock" "$faults" "$wall" "$libs"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
