#!/usr/bin/env bash
# Where the tool's time goes on a generated site: wall, user and system time; system calls
# (strace -c, per page) and the directory entries read; CPU samples with the kernel's share (perf
# with the cpu-clock event, which needs no hardware counters); instructions of the program itself
# (callgrind, on a tenth of the site); which function makes each system call of a page (strace -k,
# bench/syscall_profile.py).
#
#   bash bench/profile.sh [PAGES] [KB]     default 2000 pages of about 20 KB
#
# Builds build-prof/ (RelWithDebInfo, so that the profile has symbols). Needs strace and
# perf and valgrind; a missing one is skipped. Output lands in $BENCH_WORK/profile-PAGES/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
pages="${1:-2000}"
kb="${2:-20}"
work="${BENCH_WORK:-/tmp/bildfang-bench}"
out="$work/profile-$pages"
mkdir -p "$out"

if ! BUILD_DIR=build-prof BUILD_TYPE=RelWithDebInfo bash scripts/build.sh >"$out/build.log" 2>&1; then
    cat "$out/build.log" >&2
    exit 1
fi
tool="$root/build-prof/src/run/bildfang"

site="$work/site-${pages}x${kb}k-s1"
[[ -f "$site/manifest.json" ]] ||
    python3 bench/gen_site.py --out "$site" --pages "$pages" --kb "$kb" --seed 1 >/dev/null

fresh() {
    rm -rf "$out/run"
    cp -r "$site" "$out/run"
    sync
}

echo "== $pages pages of about $kb KB: wall, user and system time"
fresh
(cd "$out/run" && /usr/bin/env time -f "wall %e s, user %U s, system %S s, peak %M KiB" \
    "$tool" '*.htm' >/dev/null) 2>&1 | tail -1

if command -v strace >/dev/null; then
    echo
    echo "== system calls (strace -c), per page"
    fresh
    (cd "$out/run" && strace -f -c -o "$out/strace.txt" "$tool" '*.htm' >/dev/null)
    awk -v pages="$pages" '
        $1 ~ /^[0-9.]+$/ && NF >= 5 {
            name = $NF; calls = $4
            printf "%-18s %9d calls %8.2f per page %6s %% of system-call time\n", name, calls, calls / pages, $1
        }' "$out/strace.txt" | head -14 || true
    echo
    echo "== directory reads: getdents64 entries returned, per page"
    fresh
    (cd "$out/run" && strace -e trace=getdents64 -o "$out/getdents.txt" "$tool" '*.htm' >/dev/null)
    grep -o '/\* [0-9]* entries \*/' "$out/getdents.txt" | awk -v pages="$pages" \
        '{ n += $2 } END { printf "%d entries in all, %.0f per page\n", n, n / pages }'
fi

if command -v strace >/dev/null && command -v addr2line >/dev/null; then
    # Which function makes each call of a page: strace -k on the 200-page site (a stack trace with
    # every call; build-prof has the symbols).
    calls_site="$work/site-200x${kb}k-s1"
    [[ -f "$calls_site/manifest.json" ]] ||
        python3 bench/gen_site.py --out "$calls_site" --pages 200 --kb "$kb" --seed 1 >/dev/null
    echo
    echo "== system calls of a page by kind and by caller (strace -k, 200 pages)"
    python3 bench/syscall_profile.py --tool "$tool" --site "$calls_site" --work "$out" \
        >"$out/syscall_profile.md"
    head -26 "$out/syscall_profile.md"
    echo "(by caller: $out/syscall_profile.md)"
fi

if command -v perf >/dev/null && perf record -e cpu-clock -o /dev/null true >/dev/null 2>&1; then
    # A software clock event: it works without hardware counters and sees the kernel's share,
    # which is where this tool spends most of its time.
    echo
    echo "== CPU samples by function (perf, cpu-clock), self, then with callees"
    fresh
    (cd "$out/run" && perf record -e cpu-clock -g -o "$out/perf.data" "$tool" '*.htm' >/dev/null 2>&1)
    perf report -i "$out/perf.data" --no-children --stdio --sort sym -g none 2>/dev/null |
        grep -v '^#' | grep -v '^$' | head -12 || true
    echo "--"
    perf report -i "$out/perf.data" --children --stdio --sort sym -g none 2>/dev/null |
        grep -v '^#' | grep -E '\[k\] __x64_sys_|\[\.\] bildfang::' | head -16 || true
fi

if command -v valgrind >/dev/null; then
    # Instructions of the program itself, on a tenth of the site so that it ends soon.
    small=$(( pages / 10 > 20 ? pages / 10 : 20 ))
    small_site="$work/site-${small}x${kb}k-s1"
    [[ -f "$small_site/manifest.json" ]] ||
        python3 bench/gen_site.py --out "$small_site" --pages "$small" --kb "$kb" --seed 1 >/dev/null
    echo
    echo "== instructions by function (callgrind, exclusive), $small pages"
    rm -rf "$out/run" && cp -r "$small_site" "$out/run"
    (cd "$out/run" && valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
        "$tool" '*.htm' >/dev/null 2>"$out/callgrind.log")
    callgrind_annotate "$out/callgrind.out" 2>/dev/null |
        awk '/PROGRAM TOTALS/ { print; next } /^ *[0-9,]+ \(/ && n < 12 { print; n++ }' |
        sed -E 's/ \[[^]]*\]$//; s/\(bildfang::[^)]*\)|\(std::[^)]*\)//g' | cut -c1-150 || true
fi
rm -rf "$out/run"
