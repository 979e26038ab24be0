#!/usr/bin/env bash
# Benchmark: the tool against cp -r, cat and a Python peer on generated sites, and its peak memory
# on one large page. See docs/performance.md.
#
#   bash bench/run.sh            200 and 2,000 pages, 5 rounds, single pages of 50/100/200 MB
#   bash bench/run.sh --large    the same and 20,000 pages
#   bash bench/run.sh --quick    20 and 100 pages, 1 round, single pages of 2/4 MB (a smoke run)
#
# Besides the times it prints the system calls per published page and per page without a gallery
# (strace -c on the 200-page site; with --quick on 20 pages) and the peak memory for a folder of
# 64,000 small pages (--quick: 2,000) and for the largest single page, with and without --html5.
#
#   --reference COMMIT    also time the build of COMMIT (default 0c9ce45, the last build before
#                         the shared-directory checks; "none" leaves the leg out), built in Release
#                         from a clean export of that commit into $BENCH_WORK/reference-<commit>
#
# Further options go to bench/bench.py (--runs N, --sizes A,B, --kb K, --seed S, --single-mb A,B,
# --calls-site N and --many-pages N, 0 leaving them out).
# Environment: BUILD_DIR and BUILD_TYPE choose the build (default build-release, Release; with
# --quick the default build/ and its type); BENCH_WORK the scratch directory (default
# /tmp/bildfang-bench), which keeps the generated sites between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"

quick=0
large=0
reference=0c9ce45
passed=()
while (($#)); do
    case "$1" in
        --quick) quick=1 ;;
        --large) large=1 ;;
        --reference) reference="$2"; shift ;;
        --reference=*) reference="${1#--reference=}" ;;
        *) passed+=("$1") ;;
    esac
    shift
done

if [[ $quick == 1 ]]; then
    build_dir="${BUILD_DIR:-build}"
    build_type="${BUILD_TYPE:-RelWithDebInfo}"
    # The counts on a small site, the memory of many pages on a few thousand: seconds in all.
    defaults=(--sizes 20,100 --runs 1 --single-mb 2,4 --calls-site 20 --many-pages 2000)
else
    build_dir="${BUILD_DIR:-build-release}"
    build_type="${BUILD_TYPE:-Release}"
    defaults=(--sizes 200,2000 --runs 5 --single-mb 50,100,200)
    [[ $large == 1 ]] && defaults=(--sizes 200,2000,20000 --runs 5 --single-mb 50,100,200)
fi

work="${BENCH_WORK:-/tmp/bildfang-bench}"
mkdir -p "$work/bin"
if ! BUILD_DIR="$build_dir" BUILD_TYPE="$build_type" bash scripts/build.sh >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    exit 1
fi
tool="$root/$build_dir/src/run/bildfang"
record="$root/$build_dir/tests/support/record_interpreter"
reference_args=()
if [[ $reference != none ]]; then
    # Without the history (a shallow clone) there is no reference to build; say so and go on.
    if commit="$(git rev-parse --verify --quiet "$reference^{commit}")"; then
        ref_dir="$work/reference-${commit:0:12}"
        if [[ ! -x "$ref_dir/build/src/run/bildfang" ]]; then
            rm -rf "$ref_dir" && mkdir -p "$ref_dir/src"
            git archive "$commit" | tar -x -C "$ref_dir/src"
            if ! cmake -S "$ref_dir/src" -B "$ref_dir/build" -DCMAKE_BUILD_TYPE=Release \
                    -DBILDFANG_TESTS=OFF >"$work/reference-build.log" 2>&1 ||
               ! cmake --build "$ref_dir/build" -j"$(nproc)" --target bildfang \
                    >>"$work/reference-build.log" 2>&1; then
                cat "$work/reference-build.log" >&2
                exit 1
            fi
        fi
        reference_args=(--reference "$ref_dir/build/src/run/bildfang")
        echo "reference: $reference (${commit:0:12}), Release"
    else
        echo "reference: $reference is not in this clone's history; no reference leg" >&2
    fi
fi
cc -O2 -Wall -o "$work/bin/mini_interpreter" bench/mini_interpreter.c
cc -O2 -Wall -shared -fPIC -o "$work/bin/no_fsync.so" bench/no_fsync.c
cc -O2 -Wall -o "$work/bin/peak_rss" bench/peak_rss.c
cc -O2 -Wall -o "$work/bin/atomic_floor" bench/atomic_floor.c

echo "tool: $tool ($build_type)"
echo "machine: $(nproc) CPUs, $(uname -sr), $(df -T "$work" | awk 'NR==2 {print $2}') at $work"
exec python3 bench/bench.py --tool "$tool" --record "$record" --mini "$work/bin/mini_interpreter" \
    --no-fsync "$work/bin/no_fsync.so" --peak-rss "$work/bin/peak_rss" --atomic-floor "$work/bin/atomic_floor" "${reference_args[@]+"${reference_args[@]}"}" --work "$work" --results "$work/results.json" \
    "${defaults[@]}" "${passed[@]+"${passed[@]}"}"
