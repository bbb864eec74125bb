#!/usr/bin/env python3
"""Runs clang-tidy on our C++ files as a build compiles them, several at a time.

    tidy_files.py ROOT BUILD CACHE

The files are those of BUILD/compile_commands.json under ROOT's text/, settings/, job/, cli/,
app/ and tests/ (not what the build writes itself, nor the benchmarks and fuzz targets). Each
is checked with the .clang-tidy nearest to it, exactly as its compile command reads it. A file
that passed once is not checked again while its preprocessed text, its command, the checks and
clang-tidy stay the same: a pass is an empty file in CACHE named by the hash of all four. Any
finding fails; the findings are printed whole.
"""

import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys
import time
from pathlib import Path

CHECKED_FOLDERS = ("text", "settings", "job", "cli", "app", "tests")
# Passes unused for this long are removed, so that the cache stays the size of a few trees.
CACHE_DAYS = 60


def our_files(root, build):
    with open(build / "compile_commands.json", encoding="utf-8") as db:
        entries = json.load(db)
    prefixes = tuple(f"{root}/{folder}/" for folder in CHECKED_FOLDERS)
    chosen = {}
    for entry in entries:
        path = Path(entry["directory"], entry["file"]).resolve()
        if str(path).startswith(prefixes) and not str(path).startswith(f"{build}/"):
            chosen[str(path)] = entry
    return chosen


def arguments(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def preprocessed(entry):
    """The text the compiler reads: the file with everything it includes, macros expanded."""
    args = arguments(entry)
    kept = []
    skip = False
    for arg in args:
        if skip:
            skip = False
        elif arg == "-o":
            skip = True
        elif arg != "-c" and not arg.startswith(("-MD", "-MF", "-MT", "-MQ")):
            kept.append(arg)
    result = subprocess.run(kept + ["-E"], cwd=entry["directory"], capture_output=True)
    if result.returncode != 0:
        return None  # clang-tidy will say what is wrong
    return result.stdout


def key_of(entry, root, fixed):
    text = preprocessed(entry)
    if text is None:
        return None
    digest = hashlib.sha256(fixed)
    # The checkout's place is no part of the result: another clone shares the passes.
    digest.update(" ".join(arguments(entry)).replace(str(root), "@").encode())
    digest.update(text.replace(str(root).encode(), b"@"))
    return digest.hexdigest()


def fixed_inputs(root):
    """What every file's result depends on: clang-tidy itself and every .clang-tidy of ours."""
    version = subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout
    parts = [version]
    configs = [root / ".clang-tidy"]
    for folder in CHECKED_FOLDERS:
        configs += sorted((root / folder).rglob(".clang-tidy"))
    for config in configs:
        if config.is_file():
            parts += [str(config.relative_to(root)).encode(), config.read_bytes()]
    return b"\0".join(parts)


def check(path, entry, root, build, cache, fixed):
    key = key_of(entry, root, fixed)
    marker = cache / key if key else None
    if marker and marker.exists():
        marker.touch()
        return path, True, True, ""
    result = subprocess.run(["clang-tidy", "--quiet", "-p", str(build), path],
                            capture_output=True, text=True)
    output = (result.stdout + result.stderr).strip()
    # clang-tidy's count of warnings in other people's headers is no finding.
    findings = [line for line in output.splitlines()
                if line and not line.endswith(("warnings generated.", "warning generated."))
                and not line.startswith("Suppressed ")
                and not line.startswith("Use -header-filter")]
    passed = result.returncode == 0 and not findings
    if passed and marker:
        marker.touch()
    return path, passed, False, "\n".join(findings) or output


def prune(cache):
    limit = time.time() - CACHE_DAYS * 86400
    for marker in cache.iterdir():
        if marker.stat().st_mtime < limit:
            marker.unlink(missing_ok=True)


def main():
    root, build, cache = (Path(arg).resolve() for arg in sys.argv[1:4])
    cache.mkdir(parents=True, exist_ok=True)
    prune(cache)
    files = our_files(root, build)
    fixed = fixed_inputs(root)
    failed = []
    cached = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        runs = [pool.submit(check, path, entry, root, build, cache, fixed)
                for path, entry in sorted(files.items())]
        for run in concurrent.futures.as_completed(runs):
            path, passed, from_cache, output = run.result()
            cached += from_cache
            if not passed:
                failed.append(path)
                print(f"--- clang-tidy: {os.path.relpath(path, root)}\n{output}", flush=True)
    print(f"clang-tidy: {len(files)} files, {cached} of them passed before unchanged "
          f"({cache}), {len(failed)} with findings")
    return 1 if failed or not files else 0


if __name__ == "__main__":
    sys.exit(main())
