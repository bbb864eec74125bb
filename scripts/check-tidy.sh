#!/usr/bin/env bash
# Builds the engine, both front ends and the tests afresh in build-tidy/ with clang-tidy (the root
# .clang-tidy, for tests/ as for the rest) run on every file as it compiles; any finding or
# compiler warning fails. Which folders are checked is set in the root CMakeLists.txt
# (KESTROVA_TIDY).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-tidy
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_TIDY=ON \
    -DKESTROVA_WERROR=ON -DKESTROVA_BUILD_TESTS=ON -DKESTROVA_BUILD_BENCH=OFF "${launcher[@]}" \
    >/dev/null
# From clean, so that files left unchanged since the last run are checked again too.
cmake --build "$build" -j2 --clean-first
