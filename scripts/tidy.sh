#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every C and C++ file the build compiles, the
# tests' too, several at once. Prints each finding and a count of them by check; exits non-zero on
# any finding or on a file clang-tidy cannot compile. TIDY_JOBS sets how many run at once (all
# cores unless set), TIDY_BUILD_DIR the build directory it configures (build-tidy).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build_dir="${TIDY_BUILD_DIR:-build-tidy}"
jobs="${TIDY_JOBS:-$(nproc)}"
tidy="$(command -v clang-tidy-14 || command -v clang-tidy)"

# Configuring alone makes the compile commands and the include roots; nothing needs building.
# Never with -Werror: clang warns of things gcc does not, and only the checks are asked here.
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBILDFANG_WERROR=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
# A file compiled into two targets is looked at once.
python3 - "$build_dir/compile_commands.json" >"$logs/files" <<'EOF'
import json
import sys

files = dict.fromkeys(entry["file"] for entry in json.load(open(sys.argv[1])))
sys.stdout.write("".join(f"{name}\0" for name in files))
EOF

# clang 14 cannot compile libstdc++'s std::source_location; the fuzz build's stand-in is forced
# in before each C++ file, as there.
export tidy build_dir logs compat="$PWD/fuzz/source_location_compat.h"
start=$SECONDS
xargs -0 -n1 -P"$jobs" bash -c '
  extra=()
  [[ "$1" == *.cpp ]] && extra=(--extra-arg=-include "--extra-arg=$compat")
  log="$logs/$(printf %s "$1" | tr / _).log"
  "$tidy" -p "$build_dir" --quiet "${extra[@]}" "$1" >"$log" 2>&1 || echo "$1" >>"$logs/failed"
' _ <"$logs/files"
seconds=$((SECONDS - start))

# A header's finding shows once for each file that includes it, under the path it was reached by
# (src/ or an include root's link to it): each is counted once, by the file it is in.
python3 - "$logs" "$seconds" <<'EOF'
import collections
import os
import pathlib
import re
import sys

logs, seconds = pathlib.Path(sys.argv[1]), sys.argv[2]
finding = re.compile(r"^(/[^:]+):(\d+):(\d+): (?:warning|error): (.*) \[([^]]+)\]$")
found = {}
for log in sorted(logs.glob("*.log")):
    for line in log.read_text(errors="replace").splitlines():
        match = finding.match(line)
        if match:
            path = os.path.relpath(os.path.realpath(match[1]))
            key = (path, int(match[2]), int(match[3]), match[5])
            found.setdefault(key, match[4])
failed = (logs / "failed").read_text().split() if (logs / "failed").exists() else []
for (path, line, column, check), message in sorted(found.items()):
    print(f"{path}:{line}:{column}: {message} [{check}]")
by_check = collections.Counter(check for (_, _, _, check) in found)
for check, count in by_check.most_common():
    print(f"{count:5} {check}")
files = len(open(logs / "files").read().split("\0")) - 1
print(f"== clang-tidy: {files} files in {seconds} s, {len(found)} finding(s)")
for name in failed:
    if not any(os.path.relpath(name) == path for (path, _, _, _) in found):
        print(f"== clang-tidy failed on {os.path.relpath(name)}; its output:")
        print((logs / (name.replace("/", "_") + ".log")).read_text(errors="replace"))
sys.exit(1 if found or failed else 0)
EOF
