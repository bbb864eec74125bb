#!/usr/bin/env bash
# Fails when a tracked C++ file is not as clang-format (the root .clang-format) would write it,
# naming each place. Fix a file with: clang-format -i FILE
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
git ls-files -z -- '*.cpp' '*.h' | xargs -0 --no-run-if-empty clang-format --dry-run -Werror
