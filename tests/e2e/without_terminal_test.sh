#!/usr/bin/env bash
# The end-to-end tests on a machine that gives no pseudo-terminal (a container without devpts on
# /dev/pts, say): run again in a mount namespace whose /dev/pts is an empty tmpfs, every test
# passes or is skipped, and the tests that need a terminal are skipped with the reason instead of
# failing. Hiding /dev/pts needs root and unshare; without them this test is skipped (exit 77).
set -uo pipefail
e2e_test="$1"

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root: /dev/pts is hidden in a mount namespace of its own"
  exit 77
fi
if ! command -v unshare >/dev/null 2>&1; then
  echo "SKIP: unshare (util-linux) is not installed"
  exit 77
fi
if ! probe="$(unshare -m sh -c 'mount -t tmpfs none /dev/pts' 2>&1)"; then
  echo "SKIP: cannot hide /dev/pts in a mount namespace here: ${probe}"
  exit 77
fi

# The tests that open a terminal; each must be skipped, the others pass as they do with one.
terminal_tests=(
  StartUp.HelpAndVersionOnATerminalClearTheScreenFirst
  FailureReport.PromptOnATerminalWaitsForOneKey
  FailureReport.NoPromptUnlessInputAndOutputAreTerminals
  BreakTest.BreakOnATerminalPromptsBelowTheMark
)
reason="needs a pseudo-terminal, and none opens here"

output="$(unshare -m sh -c 'mount -t tmpfs none /dev/pts && exec "$0"' "$e2e_test" 2>&1)"
status=$?
failed=0
if [ "$status" -ne 0 ]; then
  echo "the end-to-end tests exited with $status without a pseudo-terminal; their failures:"
  # Each failed test's lines, from its start to its end.
  awk '/^\[ RUN      \] / { block = "" } { block = block $0 "\n" }
       /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { printf "%s", block }' <<<"$output"
  failed=1
fi
for name in "${terminal_tests[@]}"; do
  # The test's own lines, from its start to its skip: the skip message names the reason.
  lines="$(awk -v name="$name" '$0 == "[ RUN      ] " name { inside = 1 }
                                inside { print }
                                inside && index($0, "[  SKIPPED ] " name " (") == 1 { exit }' \
             <<<"$output")"
  if ! grep -qF "[  SKIPPED ] $name (" <<<"$lines"; then
    echo "$name was not skipped without a pseudo-terminal"
    failed=1
  elif ! grep -qF "$reason" <<<"$lines"; then
    echo "$name was skipped without saying \"$reason\":"
    echo "$lines"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "without a pseudo-terminal: ${#terminal_tests[@]} tests skipped, the rest passed"
exit "$failed"
