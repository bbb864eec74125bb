#!/usr/bin/env bash
# Fails when shellcheck has anything to say about a tracked shell script under scripts/, bench/
# or packaging/ (a *.sh file, or one whose first line runs a shell), or about .ci/run; notes
# count as much as warnings. Where a finding is meant, a `# shellcheck disable=CODE` line above
# it says why.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# CI runs this part before ./test.sh, on a machine that may not have shellcheck yet.
source scripts/common.sh
kestrova_install_packages shellcheck
scripts=(.ci/run)
while IFS= read -r -d '' file; do
    if [[ $file == *.sh ]] || head -n 1 "$file" | grep -Eq '^#!.*[/ ](ba|da)?sh$'; then
        scripts+=("$file")
    fi
done < <(git ls-files -z -- scripts bench packaging)
echo "shellcheck: ${scripts[*]}"
shellcheck "${scripts[@]}"
