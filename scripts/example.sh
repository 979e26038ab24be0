#!/usr/bin/env bash
# Runs the tool's main job on a fresh copy of the example site and shows what it wrote.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== building into ${BUILD_DIR:-build}/ (the first build takes a minute or so)"
bash scripts/build.sh
echo
root="$(pwd)"
run_dir="$root/example-run"
rm -rf "$run_dir"
cp -r examples "$run_dir"
cd "$run_dir"
"$root/${BUILD_DIR:-build}/src/run/bildfang" '*.htm'
echo
echo "== written in $run_dir:"
ls -l -- *.htm kolibri.inp bildfang.lnk bildfang.lns 2>/dev/null || true
echo
echo "== kolibri.inp:"
cat kolibri.inp
