#!/usr/bin/env bash
# Runs the listing walk benchmark and prints ns per entry, the walk ratios, and the hostile
# page (stray "</li>" before one 1 MiB entry) against a well-formed page of the same size that
# hands on as many records.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/build/bin/listing_bench" --benchmark_format=json --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true >"${TMPDIR:-/tmp}/listing_bench.json"
python3 - "${TMPDIR:-/tmp}/listing_bench.json" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
ns = lambda name: runs[name]["real_time"] * {"ms": 1e6, "us": 1e3, "ns": 1}[runs[name]["time_unit"]]
for n in (10000, 100000, 200000):
    walk, search = ns(f"BM_Walk/{n}"), ns(f"BM_SearchPass/{n}")
    print(f"{n:>7} entries: walk {walk / 1e6:8.2f} ms, {walk / n:6.1f} ns/entry, "
          f"search pass {search / 1e6:6.2f} ms, walk/search {walk / search:5.2f}")
print(f"200k/100k walk time ratio: {ns('BM_Walk/200000') / ns('BM_Walk/100000'):.2f}")
hostile, plain = runs["BM_WalkHostile/8000"], runs["BM_WalkWellFormed/8000"]
for b in (hostile, plain):
    print(f"{b['run_name']}: {ns(b['run_name']) / 1e6:6.2f} ms, {b['bytes']:.0f} bytes, "
          f"{b['records']:.0f} records")
print(f"hostile/well-formed walk time ratio: {ns(hostile['run_name']) / ns(plain['run_name']):.2f}")
PY
