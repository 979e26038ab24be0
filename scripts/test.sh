#!/usr/bin/env bash
# Builds everything and runs every test: unit tests and end-to-end tests of the built binary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j"$(nproc)" --timeout 600
