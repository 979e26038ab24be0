"""Runs bildfang --html5 over a real documentation site that a Debian package installs, and checks
it against what a browser-like parse of the same pages finds.

    doc_site_test.py BILDFANG PACKAGE SITE_DIR WORK_DIR

The site is copied to WORK_DIR/site. Python's html.parser counts, page by page, the distinct image
links: a tags with an href whose address, without its ?query or #fragment, ends in .jpg, .jpeg,
.gif, .png, .webp or .svg in any letter case (comments, template contents and the text-only
elements script, style, title, textarea, xmp, iframe, noembed, noframes and plaintext hold none,
also where written "<iframe .../>", which a browser leaves open; the page ends at its first
</html>). The tool then runs once per folder from the site's root, as the README's
recipe does, and must

- send exactly the image pages of the pages with two or more such links, and run to its end;
- leave every published page equal to its original up to the footer, which names the right count
  and image page; every other file of the site stays as it was, and nothing is added but the
  image pages and the link lists and transfer script in the site's root;
- change nothing at all when it runs a second time over what the first run left.

Then one run of --recursive --html5 from the root of a fresh copy must send the same image pages
(in its own order), make each folder they lie in and its parents before the first send line into
it, and leave the same files as the runs per folder (the link lists and the transfer script in the
root aside); a second such run must change nothing.

Exits 77 (skipped, printing "SKIP: <reason>") when the package is not installed, or fails under
BILDFANG_PEERS_REQUIRED=1 (scripts/peers.sh installs it).
"""

import hashlib
import html.parser
import os
import re
import shutil
import subprocess
import sys

IMAGE_EXTENSIONS = (".jpg", ".jpeg", ".gif", ".png", ".webp", ".svg")
PAGE_PATTERNS = ("*.html", "*.htm")
# What the run may leave in the directory it runs in, besides the image pages.
ROOT_FILES = {"bildfang.lnk", "bildfang.lns", "kolibri.inp"}
FOOTER = re.compile(
    rb'<br><small>Alle (\d+) Bilderlinks in Originalgr&ouml;&szlig;e finden Sie '
    rb'<a href="([^"]*)" target="_blank">hier</a> \(dauert!\), hergestellt mit '
    rb'<a href="[^"]*" target="_blank">BILDFANG</a> [^<]*</small></html>\r\n'
)
FAILURE_REPORT = b" in Zeile Keine Zeilennummer in Modul BILDFANG an Adresse "


def skip(reason):
    if os.environ.get("BILDFANG_PEERS_REQUIRED") == "1":
        fail(reason)
    print(f"SKIP: {reason}")
    sys.exit(77)


def fail(reason):
    print(f"FAIL: {reason}")
    sys.exit(1)


# Elements whose text a browser reads as text only, up to their own end tag: no tag inside them is
# a tag (html.parser knows script and style alone). plaintext runs to the end of the page.
RAW_TEXT = ("script", "style", "xmp", "iframe", "noembed", "noframes", "title", "textarea")


class ImageLinks(html.parser.HTMLParser):
    """The distinct image links of a page as a browser reads them, lower-cased as the tool's
    register compares them, and where the page's closing tag begins (None when it has none)."""

    CDATA_CONTENT_ELEMENTS = RAW_TEXT

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = set()
        self.closing_tag_at = None  # (line, column)
        # A script or style written as "<script .../>" stays open in a browser, which ignores the
        # slash: its text runs to "</script>" and holds no links; html.parser would close it.
        self.open_raw_text = None
        # The contents of template elements are no part of the page a browser shows.
        self.template_depth = 0
        self.in_plaintext = False

    def handle_startendtag(self, tag, attrs):
        if tag in RAW_TEXT:
            if self.open_raw_text is None:
                self.open_raw_text = tag
            return
        self.handle_starttag(tag, attrs)

    def handle_starttag(self, tag, attrs):
        if self.open_raw_text or self.in_plaintext:
            return
        if tag == "template":
            self.template_depth += 1
        if tag == "plaintext":
            self.in_plaintext = True
        if self.closing_tag_at or self.template_depth or tag != "a":
            return
        href = next((value for name, value in attrs if name == "href"), None)
        if href is None:
            return
        address = href.strip()
        bare = re.split(r"[?#]", address, maxsplit=1)[0]
        if bare.lower().endswith(IMAGE_EXTENSIONS):
            self.links.add(address.lower())

    def handle_endtag(self, tag):
        if self.in_plaintext:
            return
        if self.open_raw_text:
            if tag == self.open_raw_text:
                self.open_raw_text = None
        elif tag == "template" and self.template_depth:
            self.template_depth -= 1
        elif tag == "html" and self.closing_tag_at is None and not self.template_depth:
            self.closing_tag_at = self.getpos()


def parse_page(data):
    """The page's number of distinct image links and the byte offset of its closing tag."""
    parser = ImageLinks()
    text = data.decode("latin-1")  # one character per byte, so offsets are byte offsets
    parser.feed(text)
    parser.close()
    closing = None
    if parser.closing_tag_at:
        line, column = parser.closing_tag_at
        line_starts = [0] + [i + 1 for i, c in enumerate(text) if c == "\n"]
        closing = line_starts[line - 1] + column
    return len(parser.links), closing


def is_page(name):
    # What the tool lists: a plain name, not one of its own image pages, ending as the
    # specifications name it, in any letter case.
    lower = name.lower()
    return (
        not name.startswith((".", "!!"))
        and not any(c in name for c in '"*/:<>?\\|')
        and all(ord(c) >= 0x20 for c in name)
        and "verzeichnis von " not in lower
        and lower.endswith((".html", ".htm"))
    )


def page_folders(site):
    """Folder (relative, "" for the root) -> its regular page files."""
    folders = {}
    for folder, subfolders, files in os.walk(site):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith("."))
        pages = sorted(
            f for f in files if is_page(f) and os.path.isfile(os.path.join(folder, f))
            and not os.path.islink(os.path.join(folder, f))
        )
        if pages:
            relative = os.path.relpath(folder, site)
            folders["" if relative == "." else relative] = pages
    return folders


def snapshot(site):
    """Relative path -> digest of every regular file (symbolic links by their target)."""
    files = {}
    for folder, _, names in os.walk(site):
        for name in names:
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, site)
            if os.path.islink(path):
                files[relative] = "link:" + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    files[relative] = hashlib.sha256(f.read()).hexdigest()
    return files


def script_name(line):
    """The name on a send or mkdir line, without the quotes that a blank in it brings."""
    name = line.split(" ", 1)[1]
    if name.startswith('"') and name.endswith('"'):
        name = name[1:-1]
    return name


def matches(pattern, name):
    return re.fullmatch(r"(?i).*\." + pattern[2:], name) is not None


def run_tool(bildfang, site, arguments):
    """Runs the tool in the site's root to its end; returns the lines of its transfer script
    before the closing quit."""
    shown = " ".join(arguments[:-1] + [f"'{arguments[-1]}'"])
    result = subprocess.run([bildfang] + arguments, cwd=site, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    if result.returncode != 0:
        fail(f"bildfang {shown} exited with {result.returncode}")
    if FAILURE_REPORT in result.stdout:
        fail(f"bildfang {shown} ended with a failure report:\n"
             + result.stdout.decode("latin-1")[-2000:])
    with open(os.path.join(site, "kolibri.inp"), "rb") as f:
        lines = f.read().decode("latin-1").split("\r\n")
    if lines[-2:] != ["quit", ""]:
        fail(f"bildfang {shown}: kolibri.inp does not end with quit: {lines[-3:]}")
    return lines[:-2]


def run_per_folder(bildfang, site, folders):
    """Runs the tool once per folder and pattern from the site's root; returns the names sent."""
    sent = []
    for folder in sorted(folders):
        for pattern in PAGE_PATTERNS:
            if not any(matches(pattern, p) for p in folders[folder]):
                continue
            spec = f"{folder}/{pattern}" if folder else pattern
            for line in run_tool(bildfang, site, ["--html5", spec]):
                if not line.startswith("send "):
                    fail(f"'{spec}': unexpected line in kolibri.inp: {line!r}")
                sent.append(script_name(line))
    return sent


def run_recursive(bildfang, site, patterns):
    """Runs the tool with --recursive from the site's root, once per pattern; returns the names
    sent and the folders made. Each folder must be made once per run, after its parent and before
    the first send line into it."""
    sent, made = [], set()
    for pattern in patterns:
        made_now = set()
        for line in run_tool(bildfang, site, ["--recursive", "--html5", pattern]):
            if line.startswith("mkdir "):
                folder = script_name(line)
                parent = os.path.dirname(folder)
                if folder in made_now or (parent and parent not in made_now):
                    fail(f"-r '{pattern}': {line!r} comes twice or before its parent is made")
                made_now.add(folder)
            elif line.startswith("send "):
                name = script_name(line)
                folder = os.path.dirname(name)
                if folder and folder not in made_now:
                    fail(f"-r '{pattern}': {line!r} comes before its folder is made")
                sent.append(name)
            else:
                fail(f"-r '{pattern}': unexpected line in kolibri.inp: {line!r}")
        made |= made_now
    return sent, made


def check_annotated(page, original, annotated, count, closing):
    """The annotated page is its original up to the footer, which replaces the closing tag (or
    follows the whole page when it has none)."""
    footer = FOOTER.search(annotated)
    if footer is None:
        fail(f"{page}: no footer in the annotated page")
    before, after = annotated[: footer.start()], annotated[footer.end():]
    end = len(original) if closing is None else closing
    if before != original[:end]:
        fail(f"{page}: the annotated page differs from the original before the footer "
             f"(footer at byte {len(before)}, closing tag at {closing})")
    rest = original[end + 7:] if closing is not None else b""
    if after != (rest if rest.strip(b" \t\r\n\x1a") else b""):
        fail(f"{page}: what follows the footer is not what followed the closing tag")
    if int(footer.group(1)) != count:
        fail(f"{page}: the footer counts {footer.group(1)} image links, the parser {count}")
    expected_link = b"!!" + os.path.basename(page).lower().encode("latin-1")
    if footer.group(2) != expected_link:
        fail(f"{page}: the footer links to {footer.group(2)!r}, not {expected_link!r}")


def main():
    if len(sys.argv) != 5:
        fail("usage: doc_site_test.py BILDFANG PACKAGE SITE_DIR WORK_DIR")
    bildfang, package, source, work = sys.argv[1:]
    if not os.path.isdir(source):
        skip(f"{source} is missing (Debian: {package})")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    site = os.path.join(work, "site")
    shutil.copytree(source, site, symlinks=True)

    folders = page_folders(site)
    originals = {}
    expected = {}
    closings = {}
    for folder, pages in folders.items():
        for name in pages:
            page = os.path.join(folder, name)
            with open(os.path.join(site, page), "rb") as f:
                originals[page] = f.read()
            count, closings[page] = parse_page(originals[page])
            if count >= 2:
                expected[page] = count
    before = snapshot(site)
    print(f"{package}: {len(originals)} pages in {len(folders)} folders, "
          f"{len(expected)} with two or more image links")
    if len(expected) < 2:
        fail(f"{source} has fewer than two pages with two or more image links: pick another site")

    def image_page(page):
        folder, name = os.path.split(page)
        return os.path.join(folder, "!!" + name.lower())

    sent = run_per_folder(bildfang, site, folders)
    wanted = sorted(image_page(p) for p in expected)
    if sorted(sent) != wanted or len(sent) != len(set(sent)):
        missing = sorted(set(wanted) - set(sent))
        extra = sorted(set(sent) - set(wanted))
        fail(f"sent {len(sent)} image pages, expected {len(wanted)}; "
             f"missing {missing[:10]}, not expected {extra[:10]}")

    after = snapshot(site)
    for page, original in originals.items():
        with open(os.path.join(site, page), "rb") as f:
            annotated = f.read()
        if page in expected:
            check_annotated(page, original, annotated, expected[page], closings[page])
        elif annotated != original:
            fail(f"{page}: changed, although it is not published")
    added = set(after) - set(before)
    if added != set(wanted) | ROOT_FILES:
        fail(f"files added besides the image pages and {sorted(ROOT_FILES)}: "
             f"{sorted(added - set(wanted) - ROOT_FILES)[:10]}; "
             f"missing: {sorted((set(wanted) | ROOT_FILES) - added)[:10]}")
    changed = [p for p in before if after.get(p) != before[p] and p not in expected]
    if changed:
        fail(f"files changed that are no published page: {changed[:10]}")
    print(f"first run: {len(sent)} image pages sent, every published page its original up to the"
          " footer")

    again = run_per_folder(bildfang, site, folders)
    if sorted(again) != wanted:
        fail(f"the second run sent {len(again)} image pages, the first {len(wanted)}")
    second = snapshot(site)
    differ = sorted(p for p in set(after) | set(second) if after.get(p) != second.get(p))
    if differ:
        fail(f"the second run changed {len(differ)} files: {differ[:10]}")
    print("second run: nothing changed")

    # One run over the whole tree, on a fresh copy, does what the runs per folder did.
    tree = os.path.join(work, "tree")
    shutil.copytree(source, tree, symlinks=True)
    patterns = [pattern for pattern in PAGE_PATTERNS
                if any(matches(pattern, p) for pages in folders.values() for p in pages)]
    tree_sent, made = run_recursive(bildfang, tree, patterns)
    if sorted(tree_sent) != wanted or len(tree_sent) != len(set(tree_sent)):
        fail(f"--recursive sent {len(tree_sent)} image pages, the runs per folder {len(wanted)}; "
             f"missing {sorted(set(wanted) - set(tree_sent))[:10]}, "
             f"not expected {sorted(set(tree_sent) - set(wanted))[:10]}")
    needed = set()
    for name in wanted:
        folder = os.path.dirname(name)
        while folder:
            needed.add(folder)
            folder = os.path.dirname(folder)
    if made != needed:
        fail(f"--recursive makes folders {sorted(made - needed)[:10]} that no image page needs, "
             f"and not {sorted(needed - made)[:10]}")
    from_tree = snapshot(tree)
    differ = sorted(p for p in set(second) | set(from_tree)
                    if p not in ROOT_FILES and second.get(p) != from_tree.get(p))
    if differ or not ROOT_FILES <= set(from_tree):
        fail(f"--recursive left {len(differ)} files other than the runs per folder: {differ[:10]}"
             f"; of {sorted(ROOT_FILES)} it left {sorted(ROOT_FILES & set(from_tree))}")
    print(f"--recursive: the same {len(tree_sent)} image pages sent and the same files left, "
          f"{len(made)} folders made")

    tree_again, _ = run_recursive(bildfang, tree, patterns)
    if sorted(tree_again) != wanted:
        fail(f"the second run of --recursive sent {len(tree_again)} image pages, "
             f"the first {len(wanted)}")
    tree_second = snapshot(tree)
    differ = sorted(p for p in set(from_tree) | set(tree_second)
                    if from_tree.get(p) != tree_second.get(p))
    if differ:
        fail(f"the second run of --recursive changed {len(differ)} files: {differ[:10]}")
    print(f"--recursive, second run: nothing changed\nPASS: {package}")


if __name__ == "__main__":
    main()
