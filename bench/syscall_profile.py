#!/usr/bin/env python3
"""Which function makes each system call of a page: the tool runs once under `strace -f -k`
(a stack trace with every call; the binary needs its symbols, RelWithDebInfo) on a copy of a
generated site, and each call a page makes is put down to the innermost frame of the tool's own
code (resolved with addr2line, inlined functions included) and to the step of the page run it
belongs to. Prints, per published page and per page without a gallery (averaged over all pages of
each class), the calls by kind and by caller, as Markdown tables.

    syscall_profile.py --tool BIN --site DIR [--work DIR] [--html5]

The pages of a run are told apart by the page run's own frame: its return address only grows
while one page is worked, so a call from an earlier point of it begins the next page (unless
that stretch names no page: then it still ends the page before). A page's
class comes from the site's manifest (the pages that must be published).
"""
import argparse
import collections
import json
import os
import re
import shutil
import subprocess
import sys

PAGE_RUN = "bildfang::run_page("
CALL = re.compile(r"^(?:\d+\s+)?(\w+)\((.*)$")
FRAME = re.compile(r"^ > ([^(\s]+)\((.*)\+(0x[0-9a-f]+)\) \[(0x[0-9a-f]+)\]$")
PATH_ARG = re.compile(r'"((?:[^"\\]|\\.)*)"')


RESULT = re.compile(r"\)\s+= (-?\d+)")
FD_ARG = re.compile(r"^(\d+)[,)]")


def read_trace(path):
    """[(call name, argument text, [(file, symbol, offset, address)], file)] in the trace's
    order; file is the name the call works on (its first quoted argument, or what the descriptor
    that is its first argument was opened as)."""
    calls = []
    opened = {0: "<stdin>", 1: "<stdout>", 2: "<stderr>"}
    with open(path, errors="replace") as f:
        for line in f:
            if line.startswith(" > "):
                m = FRAME.match(line.rstrip("\n"))
                if calls and m:
                    calls[-1][2].append((m.group(1), m.group(2), int(m.group(3), 16),
                                         int(m.group(4), 16)))
                continue
            m = CALL.match(line)
            if m and not line.lstrip("0123456789 ").startswith("+++"):
                name, args = m.group(1), m.group(2)
                quoted = PATH_ARG.findall(args)
                fd = FD_ARG.match(args)
                # A call on a descriptor works on what it was opened as; a call relative to a
                # directory, or on a name, on the name (data and attribute names are no names).
                target = opened.get(int(fd.group(1)), "?") if fd else ""
                at_call = name in ("statx", "newfstatat", "openat", "renameat", "unlinkat")
                if quoted and quoted[0] and (not fd or at_call):
                    target = quoted[0]
                result = RESULT.search(args)
                if name == "openat" and result and int(result.group(1)) >= 0:
                    opened[int(result.group(1))] = quoted[0] if quoted else "?"
                if name == "close" and fd:
                    opened.pop(int(fd.group(1)), None)
                calls.append((name, args, [], target))
    return calls


def kind_of_file(name, page):
    """The role of a file in the page's work: the page, its image page, a work file by name."""
    name = name.removeprefix("./")
    if not name:
        return ""
    if page and name.lower() == page.lower():
        return "page"
    if page and name.lower() == "!!" + page.lower():
        return "image page"
    if name == ".":
        return "directory"
    if name.startswith("/proc/self/fd/"):
        return "page (by /proc)"
    return name


def demangle(symbols):
    out = subprocess.run(["c++filt"], input="\n".join(symbols), capture_output=True,
                         text=True).stdout.split("\n")
    return dict(zip(symbols, out))


def short_function(name):
    """bildfang::site::open_entry(std::string const&, int) -> site::open_entry"""
    name = name.replace("(anonymous namespace)::", "")
    depth = 0
    for i, ch in enumerate(name):
        if ch in "<(":
            if ch == "(" and depth == 0:
                name = name[:i]
                break
            depth += 1
        elif ch in ">)":
            depth -= 1
    return name.removeprefix("bildfang::")


class Lines:
    """Call sites in the binary: address -> "file:line function" of the innermost inlined frame."""

    def __init__(self, binary, root):
        self.binary = binary
        self.root = root
        self.cache = {}

    def resolve(self, addresses):
        wanted = sorted(set(a for a in addresses if a not in self.cache))
        if not wanted:
            return
        # The return address points after the call; one byte back lies in the call itself. With
        # -a each address heads its group; with -i the group lists the inlined frames, innermost
        # first, as pairs of function and place.
        out = subprocess.run(["addr2line", "-a", "-f", "-i", "-C", "-e", self.binary] +
                             [hex(a - 1) for a in wanted], capture_output=True,
                             text=True).stdout.split("\n")
        groups = []
        for line in out:
            if re.fullmatch(r"0x[0-9a-f]+", line):
                groups.append([])
            elif groups:
                groups[-1].append(line)
        for address, group in zip(wanted, groups):
            function, place = (group + ["?", "?"])[:2]
            place = place.split(" ")[0]
            if place.startswith(self.root):
                place = place[len(self.root):]
            # Headers are read through the build's include roots; name them by their source.
            place = re.sub(r"^build[^/]*/include-roots/[^/]+/", "src/", place)
            self.cache[address] = (short_function(function), place)

    def __getitem__(self, address):
        return self.cache[address]


def profile(trace, binary, root, manifest):
    calls = read_trace(trace)
    symbols = sorted(set(fr[1] for c in calls for fr in c[2]))
    names = demangle(symbols)
    lines = Lines(binary, root)
    published = set(manifest["published"])
    pages = []  # [(page name or None, [call])]
    last_offset = None
    run_wide = []
    for call in calls:
        frames = [(f, names.get(sym, sym), off, addr) for f, sym, off, addr in call[2]]
        page_frames = [fr for fr in frames if fr[1].startswith(PAGE_RUN)]
        if not page_frames:
            run_wide.append((call, frames))
            continue
        offset = page_frames[-1][2]
        if last_offset is None or offset < last_offset:
            pages.append([None, []])
        last_offset = offset
        pages[-1][1].append((call, frames))
    for page in pages:
        for call, _ in page[1]:
            for arg in PATH_ARG.findall(call[1]):
                arg = arg.removeprefix("./")
                if arg.lower().endswith(".htm") and not arg.startswith("!!"):
                    page[0] = arg
                    break
            if page[0]:
                break
    # A stretch that names no page is the end of the page before it, reached from an earlier
    # point of the page run (the closing of the work files after a page that was not published).
    merged = []
    for page in pages:
        if page[0] is None and merged:
            merged[-1][1].extend(page[1])
        else:
            merged.append(page)
    pages = merged
    # Attribute each call: the innermost own frame (where the call is made) and the step of the
    # page run (the own frame just above run_page).
    wanted = []
    for _, page_calls in pages:
        for call, frames in page_calls:
            own = [fr for fr in frames if fr[0] == binary and fr[1].startswith("bildfang::")]
            wanted += [fr[3] for fr in own[:2]]
    lines.resolve(wanted)
    by_kind = {True: collections.Counter(), False: collections.Counter()}
    by_caller = {True: collections.Counter(), False: collections.Counter()}
    count = {True: 0, False: 0}
    for name, page_calls in pages:
        cls = bool(name) and name.lower() in published
        count[cls] += 1
        for call, frames in page_calls:
            own = [fr for fr in frames if fr[0] == binary and fr[1].startswith("bildfang::")]
            step = "-"
            for i, fr in enumerate(own):
                if fr[1].startswith(PAGE_RUN):
                    step = short_function(own[i - 1][1]) if i > 0 else "run_page"
                    break
            function = lines[own[0][3]][0] if own else "?"
            caller, place = lines[own[1][3]] if len(own) > 1 else ("-", "-")
            by_kind[cls][call[0]] += 1
            key = (call[0], kind_of_file(call[3], name), function, caller, place, step)
            by_caller[cls][key] += 1
    return {"pages": len(pages), "count": count, "by_kind": by_kind, "by_caller": by_caller,
            "run_wide": len(run_wide)}


def tables(result):
    count = result["count"]
    out = []

    def per(counter, key, cls):
        return f"{counter[key] / count[cls]:.2f}".rstrip("0").rstrip(".") if count[cls] else "-"

    total = {k: sum(result["by_kind"][k].values()) for k in (True, False)}
    out.append(f"{result['pages']} pages: {count[True]} published, {count[False]} without a "
               f"gallery; {result['run_wide']} calls of the run outside any page.")
    out.append("")
    out.append("| system call | per published page | per page without a gallery |")
    out.append("|---|---:|---:|")
    kinds = collections.Counter()
    for k in (True, False):
        for name, n in result["by_kind"][k].items():
            kinds[name] += n / max(1, count[k])
    for name, _ in kinds.most_common():
        out.append(f"| `{name}` | {per(result['by_kind'][True], name, True)} | "
                   f"{per(result['by_kind'][False], name, False)} |")
    out.append(f"| all | {per(total, True, True)} | {per(total, False, False)} |")
    out.append("")
    out.append("| call | on | made in | called from | at | step of the page run | "
               "per published page | per page without a gallery |")
    out.append("|---|---|---|---|---|---|---:|---:|")
    keys = collections.Counter()
    for k in (True, False):
        for key, n in result["by_caller"][k].items():
            keys[key] += n / max(1, count[k])
    for key, _ in keys.most_common():
        name, target, function, caller, place, step = key
        out.append(f"| `{name}` | {target} | `{function}` | `{caller}` | {place} | `{step}` | "
                   f"{per(result['by_caller'][True], key, True)} | "
                   f"{per(result['by_caller'][False], key, False)} |")
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--tool", required=True)
    p.add_argument("--site", required=True)
    p.add_argument("--work", default=None)
    p.add_argument("--html5", action="store_true")
    p.add_argument("--trace", help="read this trace of an earlier run instead of running the tool")
    p.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = p.parse_args()
    if not shutil.which("strace") or not shutil.which("addr2line"):
        print("syscall_profile: needs strace and addr2line", file=sys.stderr)
        return 2
    work = args.work or os.path.dirname(os.path.abspath(args.site))
    run = os.path.join(work, "profile-run")
    shutil.rmtree(run, ignore_errors=True)
    subprocess.run(["cp", "-r", args.site, run], check=True)
    with open(os.path.join(args.site, "manifest.json")) as f:
        manifest = json.load(f)
    trace = args.trace or os.path.join(work, "profile-trace.txt")
    command = ["strace", "-f", "-k", "-o", trace, os.path.realpath(args.tool), "*.htm"]
    if args.html5:
        command.append("--html5")
    if not args.trace:
        subprocess.run(command, cwd=run, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       check=False)
    result = profile(trace, os.path.realpath(args.tool), args.root + "/", manifest)
    shutil.rmtree(run, ignore_errors=True)
    print(tables(result))
    return 0


if __name__ == "__main__":
    sys.exit(main())
