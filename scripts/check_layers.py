#!/usr/bin/env python3
"""Checks that every #include "..." in src/ points down the layers, never up or sideways.

The build already refuses such an include (each library compiles against an include root that
holds only the layers below it); this check names the offending line at once, also for a header
that no target compiles, and runs without a build.
"""
import pathlib
import re
import sys

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "src"

# What the files of each folder may include, by folder of the included header. Above the platform
# nothing includes the interpreter: what a command did is learnt from run-and-wait's answer.
# The include roots of the build cannot hold platform/site back from pages and run, because the
# face they include stands on it; this check is what refuses a direct include there.
ALLOWED = {
    "platform/site": {"platform/site"},
    "platform/interpreter": {"platform/interpreter", "platform/site"},
    "platform": {"platform", "platform/interpreter", "platform/site"},
    "listing": {"listing", "platform", "platform/site"},
    "scan": {"scan", "platform", "platform/site"},
    # The page run and publishing reach the site layer only through the platform's face for it
    # (platform/page_access.h): never a header of platform/site itself.
    "pages": {"pages", "platform"},
    "run": {"run", "listing", "scan", "pages", "platform"},
}
# Headers of the test support (tests/support) that unit tests beside a module may include.
TEST_SUPPORT = {"failure_trap.h", "fake_command_runner.h", "temp_dir.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def main():
    broken = []
    for path in sorted(SOURCE.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        folder = path.parent.relative_to(SOURCE).as_posix()
        allowed = ALLOWED.get(folder)
        if allowed is None:
            broken.append(f"{path.relative_to(SOURCE.parent)}: a folder no layer names")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            included = match.group(1)
            if included in TEST_SUPPORT and path.stem.endswith("_test"):
                continue
            included_folder = included.rsplit("/", 1)[0] if "/" in included else ""
            if included_folder not in allowed:
                broken.append(f"{path.relative_to(SOURCE.parent)}:{number}: includes {included}")
    for line in broken:
        print(line)
    if broken:
        print(f"layer check: {len(broken)} include(s) against the layers")
        return 1
    print("layer check: every include points down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
