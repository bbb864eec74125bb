#!/usr/bin/env bash
# Runs clang-tidy (the root .clang-tidy) on every C++ file of text/, settings/, job/, cli/, app/
# and tests/ as BUILD compiles it, one file per core; any finding fails:
#   scripts/check-tidy.sh [BUILD [CACHE]]
# BUILD (default build/, as ./test.sh configures it) gives the files and their commands
# (compile_commands.json); one not configured yet is configured here, not built. Compiler
# warnings are the build's to fail on (KESTROVA_WERROR). A file that passed before with the
# same preprocessed text, command, checks and clang-tidy passes again without a run: the passes
# are kept in CACHE/tidy (CACHE as scripts/common.sh picks it, /var/cache/kestrova by default).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/common.sh"
build=${1:-$root/build}
if [ ! -f "$build/compile_commands.json" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_BUILD_TESTS=ON \
        >/dev/null
fi
python3 "$root/scripts/tidy_files.py" "$root" "$build" "$(kestrova_cache_folder "${2:-}")/tidy"
