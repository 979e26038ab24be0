#!/usr/bin/env bash
# Builds everything and runs every test that can run on this machine: unit tests, end-to-end and
# reliability tests of the built binary, and the tests against real programs whose programs are
# installed. Ends with the tests that were skipped, why, and the command that runs them; exits
# non-zero when a test failed. Further arguments go to ctest (for example -R StartUp).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
bash scripts/build.sh
results="$(cd "$build_dir" && pwd)/test-results.xml"
rm -f "$results"

status=0
python3 scripts/check_layers.py || status=1
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 \
  --output-junit "$results" "$@" || status=$?

# ctest's JUnit report holds every test with its status and output; a skipped test's reason is
# the "SKIP: ..." line of a peer test, the message of a GoogleTest skip, or its last output line.
python3 - "$results" "$build_dir" <<'EOF' || status=1
import re
import sys
import xml.etree.ElementTree as ElementTree

results, build_dir = sys.argv[1], sys.argv[2]
try:
    cases = ElementTree.parse(results).getroot().iter("testcase")
except (OSError, ElementTree.ParseError) as error:
    print(f"\n== no test results to look at ({error})")
    sys.exit(1)


def reason(case):
    lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines()]
    lines = [line for line in lines if line]
    for line in reversed(lines):
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
    for before, after in zip(lines, lines[1:]):
        if before.endswith(": Skipped"):
            return after
    if lines:
        return lines[-1]
    skipped = case.find("skipped")
    return skipped.get("message", "no reason given") if skipped is not None else "no reason given"


not_run = [(case.get("name"), reason(case)) for case in cases
           if case.get("status") in ("notrun", "disabled")]
if not not_run:
    print("\n== every test ran; none was skipped")
    sys.exit(0)

print(f"\n== {len(not_run)} test(s) skipped, so not run here:")
width = max(len(name) for name, _ in not_run)
for name, why in not_run:
    print(f"  {name.ljust(width)}  {why}")
print("They run with:")
if any(name.startswith("peers.") for name, _ in not_run):
    print("  bash scripts/peers.sh   # installs what the peers.* tests need, then runs them")
for name, _ in not_run:
    if not name.startswith("peers."):
        pattern = re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", name)
        print(f"  ctest --test-dir {build_dir} -R '^{pattern}$' --output-on-failure"
              "   # once the reason above is dealt with")
EOF
exit "$status"
