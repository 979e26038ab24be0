#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR), with the tests. BILDFANG_WERROR=ON makes
# every compiler warning an error (continuous integration sets it; a user's build never needs it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" \
  -DBILDFANG_WERROR="${BILDFANG_WERROR:-OFF}" ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
