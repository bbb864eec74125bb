#!/usr/bin/env bash
# Runs one fuzz target for a while: fuzz/run.sh TARGET SECONDS [libFuzzer options...]
# New inputs go to build-fuzz/corpus/TARGET (the committed starting inputs stay as they are); a crash
# or failed property is saved under build-fuzz/artifacts/ and makes this exit non-zero.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
target=${1:?target, e.g. fuzz_extract}
seconds=${2:?seconds}
shift 2
build=$root/build-fuzz
[ -x "$build/bin/$target" ] || { echo "No $build/bin/$target: cmake --preset fuzz && cmake --build --preset fuzz" >&2; exit 2; }
mkdir -p "$build/corpus/$target" "$build/artifacts"
exec "$build/bin/$target" -max_total_time="$seconds" -dict="$root/fuzz/markers.dict" \
    -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 "$@" \
    "$build/corpus/$target" "$root/fuzz/corpus/$target"
