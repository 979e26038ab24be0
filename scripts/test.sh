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
# Every C++ file is kept as .clang-format lays it out; a file that is not fails the run and is named.
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror 2>/dev/null; then
  echo "== not formatted (clang-format -i the files above):"
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run 2>&1 | grep -o '^[^:]*:' | sort -u
  status=1
fi
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" --timeout 600 \
  --output-junit "$results" "$@" || status=$?

# ctest's JUnit report holds every test with its status and output; a skipped test's reason is
# the "SKIP: ..." line of a peer test, the message of a GoogleTest skip, or its last output line.
# The list of skipped tests, grouped by reason, and the commands that run them fit 100 columns.
python3 - "$results" "$build_dir" <<'EOF' || status=1
import json
import re
import shlex
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ElementTree

COLUMNS = 100
results, build_dir = sys.argv[1], sys.argv[2]
try:
    cases = list(ElementTree.parse(results).getroot().iter("testcase"))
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
            return "no reason given" if after.startswith("[  SKIPPED ]") else after
    if lines:
        return lines[-1]
    skipped = case.find("skipped")
    return skipped.get("message", "no reason given") if skipped is not None else "no reason given"


def name_lines(name, indent="  ", more="    "):
    """The name on as many lines as it needs, broken after a '.' or '/'."""
    lines = []
    while len(indent) + len(name) > COLUMNS:
        room = COLUMNS - len(indent)
        cut = max(name.rfind(".", 0, room), name.rfind("/", 0, room)) + 1
        if cut <= 0:
            break
        lines.append(indent + name[:cut])
        name, indent = name[cut:], more
    return lines + [indent + name]


def command_lines(words, indent="  ", more="      "):
    """A shell command of words that stay whole, in lines joined by a backslash at their end."""
    lines = [indent + words[0]]
    for word in words[1:]:
        if len(lines[-1]) + 1 + len(word) + len(" \\") <= COLUMNS:
            lines[-1] += " " + word
        else:
            lines[-1] += " \\"
            lines.append(more + word)
    return lines


def regex(text):
    return re.sub(r"([][.^$*+?(){}|\\])", r"\\\1", text)


def pattern(name, names):
    """The shortest end of the name, from a '.' or '/' on, that picks out this test alone."""
    cuts = [i + 1 for i, c in enumerate(name) if c in "./"]
    for cut in reversed(cuts):
        candidate = regex(name[cut:]) + "$"
        if [other for other in names if re.search(candidate, other)] == [name]:
            return candidate
    return "^" + regex(name) + "$"


not_run = [(case.get("name"), reason(case)) for case in cases
           if case.get("status") in ("notrun", "disabled")]
if not not_run:
    print("\n== every test ran; none was skipped")
    sys.exit(0)

print(f"\n== {len(not_run)} test(s) skipped, so not run here:")
reasons = {}
for name, why in not_run:
    reasons.setdefault(why, []).append(name)
for why, names in reasons.items():
    for name in names:
        print("\n".join(name_lines(name)))
    print(textwrap.fill(why, COLUMNS, initial_indent="    why: ", subsequent_indent="         ",
                        break_on_hyphens=False))

try:
    listing = subprocess.run(["ctest", "--test-dir", build_dir, "-N", "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    every_name = [test["name"] for test in json.loads(listing)["tests"]]
except (OSError, subprocess.CalledProcessError, ValueError, KeyError):
    every_name = [case.get("name") for case in cases]
print("They run with, once the reason above is dealt with:")
if any(name.startswith("peers.") for name, _ in not_run):
    print("  bash scripts/peers.sh   # installs what the peers.* tests need, then runs them")
for name in (name for names in reasons.values() for name in names):
    if not name.startswith("peers."):
        print("\n".join(command_lines(["ctest", f"--test-dir {shlex.quote(build_dir)}",
                                        "--output-on-failure",
                                        f"-R '{pattern(name, every_name)}'"])))
EOF
exit "$status"
