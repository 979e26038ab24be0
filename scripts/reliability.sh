#!/usr/bin/env bash
# Reliability checks beyond scripts/test.sh (which already runs tests/reliability):
#   1. the whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
#      (build-asan/), without the tests that preload the fault shim (ctest label "shim");
#   2. the libFuzzer targets of fuzz/ built with clang 14 (build-fuzz/), each run for
#      FUZZ_SECONDS (default 60) from its seed corpus.
# Set RELIABILITY_SKIP_SANITIZERS=1 or RELIABILITY_SKIP_FUZZ=1 to leave a part out.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
fuzz_seconds="${FUZZ_SECONDS:-60}"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

if [ -z "${RELIABILITY_SKIP_SANITIZERS:-}" ]; then
  echo "== test suite with AddressSanitizer and UndefinedBehaviorSanitizer"
  BUILD_DIR=build-asan BUILD_TYPE=RelWithDebInfo CMAKE_ARGS="-DBILDFANG_SANITIZE=ON" \
    bash scripts/build.sh
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -LE shim --no-tests=error --output-on-failure -j"$(nproc)" \
    --timeout 900
fi

if [ -z "${RELIABILITY_SKIP_FUZZ:-}" ]; then
  echo "== fuzzing, ${fuzz_seconds} s per target"
  missing=()
  command -v clang++-14 >/dev/null 2>&1 || missing+=(clang-14)
  ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 ||
    missing+=(libclang-rt-14-dev)
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      "${missing[@]}" >/dev/null
  fi
  cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++-14 \
    -DBILDFANG_WERROR="${BILDFANG_WERROR:-OFF}" >/dev/null
  cmake --build build-fuzz -j"$(nproc)"
  for target in scanner html5_scanner listing command_line line_reader; do
    # The seeds of the repository, and what earlier runs found, in a corpus of the build.
    corpus="build-fuzz/corpus/$target"
    mkdir -p "$corpus"
    cp -n fuzz/corpus/"$target"/* "$corpus"/
    case "$target" in scanner | html5_scanner) cp -n examples/*.htm "$corpus"/ ;; esac
    log="build-fuzz/$target.log"
    if ! (cd build-fuzz && "./${target}_fuzzer" -max_total_time="$fuzz_seconds" \
            -print_final_stats=1 -artifact_prefix="$root/build-fuzz/$target-" \
            "corpus/$target" >"$target.log" 2>&1); then
      tail -n 40 "$log"
      echo "fuzz target $target failed; its input is in build-fuzz/$target-*" >&2
      exit 1
    fi
    echo "$target: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') executions"
  done
fi
