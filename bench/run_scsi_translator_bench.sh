#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the translator benchmark with repetitions and prints the translator's overhead per 64 KiB
# WRITE(10) over plain pwrite, from the medians. Usage: run_scsi_translator_bench.sh BUILD_DIR
set -euo pipefail
build="${1:-build}"
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$build/bin/scsi_translator_bench" --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$out"
python3 - "$out" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
unit = runs["BM_PlainPwrite/min_time:1.000"]["time_unit"]
# CPU time is the steadier measure on a shared machine; wall-clock time is shown beside it.
for kind in ("cpu_time", "real_time"):
    plain = runs["BM_PlainPwrite/min_time:1.000"][kind]
    ours = runs["BM_TranslatorWrite10/min_time:1.000"][kind]
    print(f"{kind:9}: plain pwrite {plain:9.1f} {unit}, translator WRITE(10) {ours:9.1f} {unit} per 64 KiB, "
          f"overhead {ours - plain:8.1f} {unit} ({(ours / plain - 1) * 100:+.1f} %)")
PY
