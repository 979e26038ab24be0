#!/usr/bin/env python3
"""Measures the tool side by side with the I/O floor and a Python peer; run through bench/run.sh.

For each site size the legs run in turn, `runs` rounds, each leg on a fresh copy of the same
generated site (copied and synced untimed before the leg starts):

  tool          bildfang '*.htm' in the site's directory, embedded interpreter
  reference     the same with the reference build (an earlier commit, built by bench/run.sh from a
                clean export): every figure of the tool is also a ratio to it, from the same run
  tool-nofsync  the same with fsync/fdatasync preloaded away: the difference is the flush cost
  comspec-mini  COMSPEC names bench/mini_interpreter: one small process per command
  comspec-rec   COMSPEC names the test stand-in that runs the embedded interpreter per process
  cp            cp -r of the site: every byte read and written once
  cat           cat of all pages to /dev/null: every byte read once
  peer          bench/peer.py '*.htm', Python with html.parser

Every run of the tool and of the peer is checked against the site's manifest (the number of
published pages); a mismatch is reported and makes the exit status 1. The files the tool leaves
are compared with those the reference build leaves on the same site; the differing names are
reported (not a failure: a reference from before a deliberate change of output differs). No time
is ever asserted.
Then the tool runs once on a single large page for its peak resident memory (ru_maxrss), in
both readings (default and --html5), and once on a folder of many small pages (64,000 by default).

The system calls per page are counted with `strace -f -c` (a count, not a timing) on the site of
--calls-site pages, split by its manifest: one run over all its pages, one over the pages that are
published only and one over the others only, each on a fresh copy. With F the calls of the run
itself, P published pages making a calls each and N others making b: all = F + P a + N b,
published = F + P a, others = F + N b, so F = published + others - all, and a and b follow.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


PEAK_RSS = None  # the bench/peak_rss launcher, set by main()


def run_child(argv, cwd, env=None):
    """Runs argv through the peak_rss launcher; returns (seconds, peak RSS in KiB, exit code)."""
    report = os.path.join(cwd, ".peak_rss")
    start = time.perf_counter()
    code = subprocess.run([PEAK_RSS, report] + argv, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - start
    try:
        with open(report) as f:
            peak = int(f.read())
        os.unlink(report)
    except (OSError, ValueError):
        peak = -1
    return seconds, peak, code


def sync():
    subprocess.run(["sync"], check=False)


def generate(args, out, **params):
    stamp = os.path.join(out, "manifest.json")
    if not os.path.exists(stamp):
        shutil.rmtree(out, ignore_errors=True)
        command = [sys.executable, os.path.join(HERE, "gen_site.py"), "--out", out,
                   "--seed", str(args.seed)]
        for key, value in params.items():
            command += ["--" + key.replace("_", "-"), str(value)]
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    with open(stamp) as f:
        return json.load(f)


def page_files(site):
    return sorted(os.path.join(site, n) for n in os.listdir(site) if n.endswith(".htm"))


TREE_FOLDERS = 20


def tree_of(site):
    """The same pages spread over 20 folders below a top folder without pages, for --recursive."""
    tree = site + "-tree"
    if not os.path.isdir(tree):
        for i, page in enumerate(page_files(site)):
            folder = os.path.join(tree, f"teil{i % TREE_FOLDERS:02d}")
            os.makedirs(folder, exist_ok=True)
            shutil.copy2(page, folder)
    return tree


def snapshot(directory):
    """The regular files of a directory after a run: name -> bytes."""
    files = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if os.path.isfile(path) and not name.startswith("."):
            with open(path, "rb") as f:
                files[name] = f.read()
    return files


def differing(a, b):
    return sorted(n for n in set(a) | set(b) if a.get(n) != b.get(n))


def sends_of(directory):
    try:
        with open(os.path.join(directory, "kolibri.inp"), encoding="latin-1") as f:
            return sum(1 for line in f if line.startswith("send "))
    except OSError:
        return -1


class Bench:
    def __init__(self, args):
        self.args = args
        self.problems = []
        env = dict(os.environ)
        env.pop("COMSPEC", None)
        env.pop("LD_PRELOAD", None)
        self.env = env

    def fresh_copy(self, site, scratch):
        shutil.rmtree(scratch, ignore_errors=True)
        subprocess.run(["cp", "-r", site, scratch], check=True)
        sync()
        return scratch

    def legs(self):
        a = self.args
        legs = {"tool": ([a.tool, "*.htm"], {})}
        # The same run with the browser-like scanner; it finds more image links than the
        # manifest counts (capitals, queries), so its send lines are not checked.
        legs["tool-html5"] = ([a.tool, "*.htm", "--html5"], {})
        # A look that writes nothing, and the same pages worked as a tree of 20 folders.
        legs["tool-dry"] = ([a.tool, "--dry-run", "*.htm"], {})
        legs["tool-tree"] = ([a.tool, "--recursive", "*.htm"], {}, "tree")
        if a.reference:
            legs["reference"] = ([a.reference, "*.htm"], {})
        legs["tool-nofsync"] = ([a.tool, "*.htm"], {"LD_PRELOAD": a.no_fsync})
        legs["comspec-mini"] = ([a.tool, "*.htm"], {"COMSPEC": a.mini})
        if a.record and os.access(a.record, os.X_OK):
            legs["comspec-rec"] = ([a.tool, "*.htm"], {"COMSPEC": a.record})
        legs["peer"] = ([sys.executable, os.path.join(HERE, "peer.py"), "*.htm"], {})
        if a.atomic_floor:
            legs["atomic"] = ([a.atomic_floor, self.floor_list], {})
            legs["atomic-fsync"] = ([a.atomic_floor, self.floor_list, "fsync"], {})
        if a.legs:
            wanted = set(a.legs.split(","))
            legs = {k: v for k, v in legs.items() if k in wanted or k == "tool"}
        return legs

    def write_floor_list(self, site, manifest):
        """The published pages as they are spelt on disk, for the atomic floor."""
        on_disk = {n.lower(): n for n in os.listdir(site)}
        self.floor_list = os.path.join(self.args.work, "floor-list.txt")
        with open(self.floor_list, "w") as f:
            for name in manifest["published"]:
                f.write(on_disk.get(name.lower(), name) + "\n")

    def measure_site(self, pages):
        a = self.args
        site = os.path.join(a.work, f"site-{pages}x{a.kb}k-s{a.seed}")
        manifest = generate(a, site, pages=pages, kb=a.kb)
        expected = len(manifest["published"])
        scratch = os.path.join(a.work, "scratch")
        times = {}
        rss = {}
        self.write_floor_list(site, manifest)
        legs = self.legs()
        outputs = {}
        for round_number in range(a.runs):
            # the floor
            shutil.rmtree(scratch, ignore_errors=True)
            sync()
            seconds, _, _ = run_child(["cp", "-r", site, scratch], cwd=a.work)
            times.setdefault("cp", []).append(seconds)
            shutil.rmtree(scratch, ignore_errors=True)
            seconds, _, _ = run_child(["cat"] + page_files(site), cwd=a.work)
            times.setdefault("cat", []).append(seconds)
            order = list(legs.items())
            if round_number % 2 == 1:
                # The reference, and the run with --html5, go first every other round, so that
                # neither of a compared pair always meets the caches the other has left.
                names = [name for name, _ in order]
                for other in ("reference", "tool-html5"):
                    if other in names:
                        i, j = names.index("tool"), names.index(other)
                        order[i], order[j] = order[j], order[i]
                        names[i], names[j] = names[j], names[i]
            for name, (argv, extra, *layout) in order:
                source = tree_of(site) if layout == ["tree"] else site
                directory = self.fresh_copy(source, scratch)
                env = dict(self.env, **extra)
                seconds, peak, code = run_child(argv, cwd=directory, env=env)
                got = sends_of(directory) if not name.startswith("atomic") else expected
                # A dry run writes no transfer script; --html5 finds more than the manifest.
                if name == "tool-dry":
                    got = expected if got == -1 else -2
                if code != 0 or (got != expected and name != "tool-html5"):
                    self.problems.append(f"{pages} pages, {name}: exit {code}, {got} send lines, "
                                         f"{expected} expected")
                times.setdefault(name, []).append(seconds)
                rss.setdefault(name, []).append(peak)
                if round_number == 0 and name in ("tool", "reference"):
                    outputs[name] = snapshot(directory)
            print(f"  {pages} pages, round {round_number + 1}/{a.runs}: " +
                  ", ".join(f"{k} {v[-1]:.3f}s" for k, v in times.items()), flush=True)
        shutil.rmtree(scratch, ignore_errors=True)
        differ = differing(outputs["tool"], outputs["reference"]) if "reference" in outputs else None
        if differ:
            print(f"  {pages} pages: {len(differ)} file(s) differ from the reference build's: " +
                  ", ".join(differ[:8]) + (" ..." if len(differ) > 8 else ""), flush=True)
        return {
            "differ_from_reference": differ,
            "pages": manifest["pages"], "bytes": manifest["bytes"], "published": expected,
            "median": {k: statistics.median(v) for k, v in times.items()},
            "min": {k: min(v) for k, v in times.items()},
            "max": {k: max(v) for k, v in times.items()},
            "rss_kib": {k: max(v) for k, v in rss.items()},
        }

    def measure_single(self, megabytes, body, with_peer):
        a = self.args
        site = os.path.join(a.work, f"single-{megabytes}m-{body}-s{a.seed}")
        manifest = generate(a, site, single_mb=megabytes, body=body)
        scratch = os.path.join(a.work, "scratch")
        result = {"megabytes": megabytes, "body": body, "bytes": manifest["bytes"]}
        directory = self.fresh_copy(site, scratch)
        seconds, peak, code = run_child([a.tool, "*.htm"], cwd=directory, env=self.env)
        got = sends_of(directory)
        if code != 0 or got != 1:
            self.problems.append(f"single {megabytes} MB page ({body}): exit {code}, {got} sends")
        result.update(tool_seconds=seconds, tool_rss_kib=peak)
        lines = os.path.getsize(os.path.join(directory, "bildfang.lnk"))
        result["link_list_bytes"] = lines
        directory = self.fresh_copy(site, scratch)
        seconds, peak, code = run_child([a.tool, "*.htm", "--html5"], cwd=directory, env=self.env)
        if code != 0 or sends_of(directory) != 1:
            self.problems.append(f"single {megabytes} MB page ({body}), --html5: exit {code}")
        result.update(html5_seconds=seconds, html5_rss_kib=peak)
        if with_peer:
            directory = self.fresh_copy(site, scratch)
            seconds, peak, code = run_child(
                [sys.executable, os.path.join(HERE, "peer.py"), "*.htm"], cwd=directory,
                env=self.env)
            result.update(peer_seconds=seconds, peer_rss_kib=peak)
        shutil.rmtree(scratch, ignore_errors=True)
        print(f"  single page {megabytes} MB ({body}): tool {result['tool_seconds']:.2f}s, "
              f"peak {result['tool_rss_kib'] / 1024:.1f} MiB; "
              f"--html5 {result['html5_seconds']:.2f}s, "
              f"peak {result['html5_rss_kib'] / 1024:.1f} MiB", flush=True)
        return result


def strace_counts(output):
    """The calls by name in a `strace -c` summary."""
    counts = {}
    with open(output) as f:
        for line in f:
            fields = line.split()
            # % time, seconds, usecs/call, calls, [errors,] syscall
            if len(fields) >= 5 and fields[3].isdigit() and fields[-1] != "total":
                counts[fields[-1]] = counts.get(fields[-1], 0) + int(fields[3])
    return counts


def count_calls(bench, pages):
    """System calls per published page and per page without a gallery (see the module's note)."""
    a = bench.args
    site = os.path.join(a.work, f"site-{pages}x{a.kb}k-s{a.seed}")
    manifest = generate(a, site, pages=pages, kb=a.kb)
    published = set(manifest["published"])
    names = [n for n in os.listdir(site) if n.endswith(".htm")]
    parts = {"all": names, "published": [n for n in names if n.lower() in published],
             "others": [n for n in names if n.lower() not in published]}
    counts = {}
    scratch = os.path.join(a.work, "scratch-calls")
    for part, members in parts.items():
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        for name in members:
            shutil.copy2(os.path.join(site, name), scratch)
        output = os.path.join(a.work, f"strace-{part}.txt")
        code = subprocess.run(["strace", "-f", "-c", "-o", output, a.tool, "*.htm"], cwd=scratch,
                              env=bench.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode
        if code != 0:
            bench.problems.append(f"system calls, {part} of {pages} pages: exit {code}")
        counts[part] = strace_counts(output)
    shutil.rmtree(scratch, ignore_errors=True)
    p, n = len(parts["published"]), len(parts["others"])
    kinds = sorted(set().union(*counts.values()))
    per_kind = {}
    for kind in kinds:
        c = {part: counts[part].get(kind, 0) for part in parts}
        fixed = c["published"] + c["others"] - c["all"]
        per_kind[kind] = {"run": fixed, "published": (c["published"] - fixed) / p if p else 0,
                          "others": (c["others"] - fixed) / n if n else 0}
    total = {key: sum(v[key] for v in per_kind.values()) for key in ("run", "published", "others")}
    result = {"pages": pages, "published_pages": p, "other_pages": n, "total": total,
              "per_kind": per_kind, "counts": counts}
    print(f"  system calls ({pages} pages, {p} published): {total['published']:.1f} per published "
          f"page, {total['others']:.1f} per page without a gallery, {total['run']} for the run",
          flush=True)
    return result


def measure_many(bench, pages, kb):
    """Peak memory of one run over a folder of many small pages. The site is made anew in place
    and removed afterwards (a copy beside it would need twice the inodes, more than a small loop
    file system has)."""
    a = bench.args
    site = os.path.join(a.work, f"many-{pages}x{kb}k-s{a.seed}")
    shutil.rmtree(site, ignore_errors=True)
    manifest = generate(a, site, pages=pages, kb=kb)
    sync()
    seconds, peak, code = run_child([a.tool, "*.htm"], cwd=site, env=bench.env)
    got = sends_of(site)
    if code != 0 or got != len(manifest["published"]):
        bench.problems.append(f"{pages} small pages: exit {code}, {got} send lines, "
                              f"{len(manifest['published'])} expected")
    shutil.rmtree(site, ignore_errors=True)
    print(f"  {pages} pages of about {kb} KB: tool {seconds:.1f}s, peak {peak / 1024:.1f} MiB",
          flush=True)
    return {"pages": pages, "kb": kb, "bytes": manifest["bytes"], "seconds": seconds,
            "rss_kib": peak}


def calls_table(calls):
    out = [f"System calls (strace -c) on the {calls['pages']}-page site, "
           f"{calls['published_pages']} published: per published page, per page without a "
           f"gallery, for the run itself", "",
           "| call | per published page | per page without a gallery | run |",
           "|---|---:|---:|---:|"]
    rows = sorted(calls["per_kind"].items(), key=lambda kv: -kv[1]["published"] - kv[1]["others"])
    for kind, v in rows:
        if abs(v["published"]) < 0.05 and abs(v["others"]) < 0.05:
            continue
        out.append(f"| `{kind}` | {v['published']:.1f} | {v['others']:.1f} | {v['run']} |")
    t = calls["total"]
    out.append(f"| all | {t['published']:.1f} | {t['others']:.1f} | {t['run']} |")
    return out


def memory_table(singles, many):
    out = ["| peak memory (max RSS) | default | --html5 |", "|---|---:|---:|"]
    if many:
        out.append(f"| {many['pages']:,} pages of about {many['kb']} KB | "
                   f"{many['rss_kib'] / 1024:.1f} MiB | - |")
    largest = max((r["megabytes"] for r in singles), default=None)
    for r in singles:
        if r["megabytes"] == largest:
            out.append(f"| one page of {r['bytes'] / 1e6:.0f} MB ({r['body']}) | "
                       f"{r['tool_rss_kib'] / 1024:.1f} MiB | {r['html5_rss_kib'] / 1024:.1f} MiB |")
    return out


def table(sites, singles, args):
    out = []
    legs = ["tool", "tool-html5", "tool-dry", "tool-tree", "reference", "tool-nofsync",
            "comspec-mini", "comspec-rec", "peer", "atomic", "atomic-fsync", "cp", "cat"]
    legs = [k for k in legs if k in sites[0]["median"]]
    out.append(f"Median of {args.runs} run(s); pages of about {args.kb} KB, seed {args.seed}.")
    out.append("")
    out.append("| pages | MB | " + " | ".join(f"{k} s" for k in legs) + " |")
    out.append("|---:|---:|" + "---:|" * len(legs))
    for s in sites:
        m = s["median"]
        out.append(f"| {s['pages']} | {s['bytes'] / 1e6:.1f} | " +
                   " | ".join(f"{m[k]:.3f}" for k in legs) + " |")
    out.append("")
    out.append("| pages | tool pages/s | tool MB/s | html5/tool | tool/reference | same output | "
               "tool/cp | "
               "tool/cat | peer/tool | "
               "fsync share | atomic/cp | atomic-fsync/cp | comspec-mini/tool | "
               "comspec-rec/tool | tool peak RSS |")
    out.append("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for s in sites:
        m = s["median"]
        t = m["tool"]
        def ratio(top, bottom, digits=1):
            return f"{top / bottom:.{digits}f}" if top and bottom else "-"
        floor = " | ".join(ratio(m.get(k), m["cp"]) for k in ("atomic", "atomic-fsync"))
        nofsync = m.get("tool-nofsync")
        fsync_share = f"{(t - nofsync) / t * 100:.0f} %" if nofsync else "-"
        differ = s["differ_from_reference"]
        same = "-" if differ is None else ("yes" if not differ else f"{len(differ)} differ")
        out.append(
            f"| {s['pages']} | {s['pages'] / t:.0f} | {s['bytes'] / 1e6 / t:.1f} | "
            f"{ratio(m.get('tool-html5'), t, 2)} | {ratio(t, m.get('reference'), 2)} | {same} | "
            f"{ratio(t, m['cp'])} | {ratio(t, m['cat'])} | {ratio(m.get('peer'), t, 2)} | "
            f"{fsync_share} | {floor} | {ratio(m.get('comspec-mini'), t)} | "
            f"{ratio(m.get('comspec-rec'), t)} | "
            f"{s['rss_kib']['tool'] / 1024:.1f} MiB |")
    if "tool-dry" in sites[0]["median"] or "tool-tree" in sites[0]["median"]:
        out.append("")
        out.append(f"| pages | dry-run/tool | tree of {TREE_FOLDERS} folders (--recursive)/tool |")
        out.append("|---:|---:|---:|")
        for s in sites:
            m = s["median"]
            cells = [f"{m[k] / m['tool']:.2f}" if k in m else "-" for k in ("tool-dry", "tool-tree")]
            out.append(f"| {s['pages']} | " + " | ".join(cells) + " |")
    if singles:
        out.append("")
        out.append("| single page | body | tool s | tool MB/s | tool peak RSS | link list | "
                   "--html5 s | --html5 peak RSS | peer s | peer peak RSS |")
        out.append("|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        for r in singles:
            peer_s = f"{r['peer_seconds']:.1f}" if "peer_seconds" in r else "-"
            peer_m = f"{r['peer_rss_kib'] / 1024:.0f} MiB" if "peer_rss_kib" in r else "-"
            out.append(f"| {r['bytes'] / 1e6:.0f} MB | {r['body']} | {r['tool_seconds']:.2f} | "
                       f"{r['bytes'] / 1e6 / r['tool_seconds']:.0f} | "
                       f"{r['tool_rss_kib'] / 1024:.1f} MiB | "
                       f"{r['link_list_bytes'] / 1e6:.1f} MB | {r['html5_seconds']:.2f} | "
                       f"{r['html5_rss_kib'] / 1024:.1f} MiB | {peer_s} | {peer_m} |")
    return "\n".join(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--mini", required=True)
    p.add_argument("--no-fsync", required=True)
    p.add_argument("--peak-rss", required=True)
    p.add_argument("--record")
    p.add_argument("--reference", help="the reference build's program")
    p.add_argument("--atomic-floor")
    p.add_argument("--work", required=True)
    p.add_argument("--sizes", default="200,2000")
    p.add_argument("--kb", type=int, default=20)
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--single-mb", default="50,100,200")
    p.add_argument("--single-body", default="links,text")
    p.add_argument("--results")
    p.add_argument("--legs", help="only these legs besides tool, cp and cat (tool,reference,...)")
    p.add_argument("--calls-site", type=int, default=200,
                   help="count system calls on a site of this many pages (0: no counts)")
    p.add_argument("--many-pages", type=int, default=64000,
                   help="peak memory on a folder of this many small pages (0: not measured)")
    p.add_argument("--many-kb", type=int, default=2)
    args = p.parse_args()
    global PEAK_RSS
    PEAK_RSS = args.peak_rss
    os.makedirs(args.work, exist_ok=True)
    bench = Bench(args)
    sites = [bench.measure_site(int(n)) for n in args.sizes.split(",") if n]
    singles = []
    sizes = [int(n) for n in args.single_mb.split(",") if n]
    for body in [b for b in args.single_body.split(",") if b]:
        for mb in sizes:
            singles.append(bench.measure_single(mb, body, with_peer=(mb == max(sizes))))
    calls = None
    if args.calls_site:
        if shutil.which("strace"):
            calls = count_calls(bench, args.calls_site)
        else:
            print("  no strace: system calls not counted", flush=True)
    many = measure_many(bench, args.many_pages, args.many_kb) if args.many_pages else None
    text = table(sites, singles, args) if sites else ""
    extra = []
    if calls:
        extra += [""] + calls_table(calls)
    if many or singles:
        extra += [""] + memory_table(singles, many)
    text = "\n".join(([text] if text else []) + extra).strip("\n")
    print()
    print(text)
    if args.results:
        with open(args.results, "w") as f:
            json.dump({"sites": sites, "singles": singles, "calls": calls, "many": many,
                       "table": text}, f, indent=1)
    if bench.problems:
        print("\nProblems:", *bench.problems, sep="\n  ")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
