#!/usr/bin/env bash
# Runs the HTML listing benchmark and prints: the 10,000 / 5,000 entries time ratio, the 2008
# page read by its markers and as HTML, each hostile page against a plain page of its size,
# and each page's peak memory against its size. On a loaded machine the time ratios move; the
# instruction counts do not: valgrind --tool=callgrind html_listing_peak entries N 3 (less
# entries N 0) for N = 5000 and 10000.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/bin}
"$bin/html_listing_bench" --benchmark_format=json --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true >"${TMPDIR:-/tmp}/html_listing_bench.json"
python3 - "${TMPDIR:-/tmp}/html_listing_bench.json" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
ms = lambda name: runs[name]["real_time"] * {"ms": 1, "us": 1e-3, "ns": 1e-6}[runs[name]["time_unit"]]
for n in (5000, 10000):
    b = runs[f"BM_HtmlEntries/{n}"]
    print(f"{n:>6} entries, {b['bytes'] / 1e6:5.2f} MB: {ms(b['run_name']):8.2f} ms, "
          f"{ms(b['run_name']) * 1e3 / n:6.2f} us/entry, {b['forms']:.0f} forms")
print(f"10000/5000 time ratio: {ms('BM_HtmlEntries/10000') / ms('BM_HtmlEntries/5000'):.2f}")
for n in (5000, 10000):
    m, h = runs[f"BM_MarkerPageByMarkers/{n}"], runs[f"BM_MarkerPageAsHtml/{n}"]
    print(f"2008 page of {n} entries ({m['bytes'] / 1e6:.2f} MB): markers {ms(m['run_name']):.2f} ms, "
          f"as HTML {ms(h['run_name']):.2f} ms ({ms(h['run_name']) / ms(m['run_name']):.1f}x), "
          f"forms {m['forms']:.0f} / {h['forms']:.0f}")
for kind in ("nested", "links", "title"):
    h, p = runs[f"Hostile/{kind}"], runs[f"Plain/{kind}"]
    print(f"{kind:>6}: hostile {ms(h['run_name']):8.1f} ms, plain page of the same "
          f"{h['bytes'] / 1e6:.1f} MB {ms(p['run_name']):8.1f} ms, ratio "
          f"{ms(h['run_name']) / ms(p['run_name']):.2f}")
PY
for kind in plain nested links title; do
    "$bin/html_listing_peak" "$kind" | awk '{page = $3; before = $7 * 1024; peak = $9 * 1024; printf "%6s: %.1f MB page, peak %.1f MB (%.2f x the page); the reading itself %.2f x the page\n", $1, page / 1e6, peak / 1e6, peak / page, (peak - before + page) / page}'
done
