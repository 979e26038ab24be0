#!/usr/bin/env python3
"""Writes a deterministic test site for the benchmark.

    gen_site.py --out DIR --pages N --kb K [--seed S]
    gen_site.py --out DIR --single-mb M [--body links|text] [--seed S]

The first form writes N pages of about K KB each: gallery pages with two or more distinct image
links, pages with exactly one, pages with none. The second writes one page, galerie.htm, of about
M MB. Either way DIR/manifest.json tells which pages must be published (two or more distinct image
links by the tool's rules) and with how many images, so that a run can be checked.

The image links come in the forms that old hand-written sites use and that the tool's scanner
knows: quoted and unquoted addresses, attributes after the address, "alt=" inside the link's
content, tags in capitals, repeated links, links that differ only in letter case (one image),
extensions in capitals (no image), ".jpeg", addresses with a query or an anchor (no image), an
address after a blank (an empty link). Line ends are mostly CR LF, some pages use LF. Some pages
have text after their closing tag. Some page names carry capitals or a blank.
"""
import argparse
import json
import os
import random

WORDS = (
    "der die das und mit von auf im am zum unser Haus Garten Sommer Winter Urlaub Reise Bild "
    "Bilder Foto Fotos See Berg Wald Rose Tulpe Hund Katze Familie Freunde Fest Hochzeit Kinder "
    "schoen gross klein alt neu rot gruen blau hell dunkel heute gestern morgen Abend Morgen "
    "Strand Meer Insel Stadt Dorf Kirche Markt Bahnhof Schiff Auto Fahrrad Ausflug Wanderung "
    "Ferien Geburtstag Weihnachten Ostern Fruehling Herbst Nebel Sonne Regen Schnee Wolken"
).split()
SUBJECTS = (
    "rose tulpe see berg haus garten hund katze strand meer kirche markt schiff boot brunnen "
    "bruecke turm burg schloss wald wiese feld dorf hafen leuchtturm muehle allee park teich"
).split()
DIRS = ["bilder", "fotos", "img", "urlaub/bilder", "galerie"]
EXTS = [".jpg", ".jpg", ".jpg", ".gif", ".png", ".jpeg"]


class Page:
    """Collects the text of one page and counts the distinct image links put into it."""

    def __init__(self, rng, eol):
        self.rng = rng
        self.eol = eol
        self.parts = []
        self.size = 0
        self.images = set()  # lower-cased link texts of the image links

    def line(self, text=""):
        text += self.eol
        self.parts.append(text)
        self.size += len(text)

    def words(self, count):
        return " ".join(self.rng.choice(WORDS) for _ in range(count))

    def paragraph(self):
        rng = self.rng
        self.line("<p>" + self.words(rng.randint(20, 70)).capitalize() + ".")
        if rng.random() < 0.5:
            self.line(self.words(rng.randint(10, 40)) + ".</p>")
        else:
            self.line("</p>")

    def nav(self, names):
        rng = self.rng
        self.line('<table width="100%" border=0><tr>')
        for name in rng.sample(names, min(len(names), 6)):
            form = rng.random()
            if form < 0.6:
                self.line(f'<td><a href="{name}">{self.words(2)}</a></td>')
            elif form < 0.8:
                self.line(f'<td><A HREF="{name}" title="{self.words(1)}">{self.words(1)}</A></td>')
            else:
                self.line(f"<td><a href={name}>{self.words(1)}</a></td>")
        self.line('<td><a href="mailto:post@beispiel.example">Post</a></td>')
        self.line('<td><a href="http://www.beispiel.example/links.htm" target="_top">Links</a></td>')
        self.line("</tr></table>")

    def image_name(self):
        rng = self.rng
        return f"{rng.choice(DIRS)}/{rng.choice(SUBJECTS)}{rng.randint(1, 400):03d}"

    def image_link(self, stem=None, ext=None):
        """One link to an image in one of the recognised forms; returns its link text."""
        rng = self.rng
        stem = stem or self.image_name()
        ext = ext or rng.choice(EXTS)
        target = stem + ext
        caption = self.words(rng.randint(1, 4)).capitalize()
        form = rng.randrange(6)
        if form == 0:
            self.line(f'<a href="{target}"><img src="{stem}_k{ext}" alt="{caption}" border=0></a>')
        elif form == 1:
            self.line(f"<a href={target} target=_blank><img src={stem}_k{ext} alt={caption.split()[0]}></a>")
        elif form == 2:
            self.line(f'<A HREF="{target}"><IMG SRC="{stem}_k{ext}" ALT="{caption}" WIDTH=120 HEIGHT=90></A>')
        elif form == 3:
            self.line(f'<a href="{target}" title="{caption}">')
            self.line(f'  <img src="{stem}_k{ext}" alt="{caption}"></a>')
        elif form == 4:
            self.line(f'<a href="{target}">{caption}</a>')
        else:
            self.line(f'<td align=center><a href="{target}"><img src="{stem}_k{ext}" border=0 alt="{caption}"></a><br>{caption}</td>')
        self.images.add(target.lower())
        return target

    def not_an_image(self):
        """A link that looks like an image link but is none by the tool's rules."""
        rng = self.rng
        stem = self.image_name()
        form = rng.randrange(4)
        if form == 0:
            self.line(f'<a href="{stem}.JPG">{self.words(2)}</a>')
        elif form == 1:
            self.line(f'<a href="{stem}.jpg?groesse=2">{self.words(2)}</a>')
        elif form == 2:
            self.line(f'<a href= "{stem}.png">{self.words(1)}</a>')
        else:
            self.line(f'<a href="{stem}.jpg#oben">{self.words(1)}</a>')

    def text(self):
        return "".join(self.parts)


def head(page, title):
    page.line("<html>")
    page.line(f"<head><title>{title}</title>")
    page.line('<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">')
    page.line("</head>")
    page.line('<body bgcolor="#FFFFF0" text="#000000" link="#0000C0">')
    page.line(f"<h1>{title}</h1>")


def tail(page):
    page.line("<hr>")
    page.line(f"<address>{page.words(3)}</address>")
    if page.rng.random() < 0.5:
        page.line("</body></html>")
    else:
        page.line("</body>")
        page.line("</HTML>")
    if page.rng.random() < 0.1:
        page.line("<!-- nach dem Ende: bleibt erhalten -->")


def make_page(rng, kind, target_bytes, names):
    page = Page(rng, "\r\n" if rng.random() < 0.8 else "\n")
    head(page, page.words(3).title())
    page.nav(names)
    if kind == "gallery":
        wanted = rng.randint(2, 40)
    elif kind == "single":
        wanted = 1
    else:
        wanted = 0
    linked = []
    paragraphs_between = max(1, (target_bytes // 900) // max(1, wanted + 1))
    while True:
        for _ in range(paragraphs_between):
            page.paragraph()
        if len(page.images) < wanted:
            roll = rng.random()
            if linked and roll < 0.15:
                # the same image once more
                page.line(f'<a href="{rng.choice(linked)}">noch einmal</a>')
            elif linked and roll < 0.25:
                # the same image in other letter case: still one image
                again = rng.choice(linked)
                page.line(f'<a href="{again[0].upper() + again[1:]}">{page.words(1)}</a>')
                page.images.add(again.lower())
            else:
                linked.append(page.image_link())
        elif rng.random() < 0.3:
            page.not_an_image()
        if len(page.images) >= wanted and page.size >= target_bytes - 300:
            break
    tail(page)
    # the case variant may not have added a new image; the count is what the tool must find
    return page.text(), len(page.images)


def page_names(rng, count):
    names = []
    for i in range(count):
        roll = rng.random()
        if roll < 0.02:
            names.append(f"Urlaub{i:05d}.htm")
        elif roll < 0.04:
            names.append(f"sommer reise {i:05d}.htm")
        else:
            names.append(f"seite{i:05d}.htm")
    return names


def write_site(out, pages, kb, seed):
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    os.makedirs(os.path.join(out, "bilder"), exist_ok=True)
    names = page_names(rng, pages)
    published = {}
    total = 0
    for name in names:
        roll = rng.random()
        kind = "gallery" if roll < 0.5 else ("single" if roll < 0.7 else "none")
        target = max(2000, int(rng.gauss(kb * 1024, kb * 1024 * 0.25)))
        text, count = make_page(rng, kind, target, names)
        data = text.encode("latin-1")
        total += len(data)
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
        if count >= 2:
            published[name.lower()] = count
    return names, published, total


def write_single(out, megabytes, body, seed):
    """One page of about `megabytes` MB. "links": a gallery through and through, its images drawn
    from a pool of 400 (the register holds 600 per page), so most links repeat. "text": a gallery
    at the top, then text with a link now and then."""
    rng = random.Random(seed)
    os.makedirs(out, exist_ok=True)
    name = "galerie.htm"
    target = megabytes * 1024 * 1024
    pool_rng = random.Random(seed + 1)
    pool = [(f"{pool_rng.choice(DIRS)}/{pool_rng.choice(SUBJECTS)}{n:03d}", pool_rng.choice(EXTS))
            for n in range(400)]
    images = set()
    with open(os.path.join(out, name), "wb") as f:
        page = Page(rng, "\r\n")
        head(page, "Grosse Galerie")
        page.nav(["index.htm", "seite2.htm", "kontakt.htm"])
        for stem, ext in pool[:40]:
            page.image_link(stem, ext)
        written = 0
        while written + page.size < target:
            if body == "links":
                for _ in range(30):
                    if rng.random() < 0.7:
                        page.image_link(*rng.choice(pool))
                    else:
                        page.paragraph()
            else:
                for _ in range(200):
                    page.paragraph()
                page.line(f'<a href="seite{rng.randint(1, 99)}.htm">weiter</a>')
            if page.size > 1 << 20:
                images |= page.images
                page.images = set()
                data = page.text().encode("latin-1")
                f.write(data)
                written += len(data)
                page.parts, page.size = [], 0
        tail(page)
        images |= page.images
        data = page.text().encode("latin-1")
        f.write(data)
        written += len(data)
    return [name], {name: len(images)}, written


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--pages", type=int)
    parser.add_argument("--kb", type=int, default=20)
    parser.add_argument("--single-mb", type=int)
    parser.add_argument("--body", choices=["links", "text"], default="links")
    args = parser.parse_args()
    if args.single_mb:
        names, published, total = write_single(args.out, args.single_mb, args.body, args.seed)
    elif args.pages:
        names, published, total = write_site(args.out, args.pages, args.kb, args.seed)
    else:
        parser.error("give --pages or --single-mb")
    manifest = {"pages": len(names), "bytes": total, "published": published}
    with open(os.path.join(args.out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=0, sort_keys=True)
    print(f"{args.out}: {len(names)} pages, {total} bytes, {len(published)} to publish")


if __name__ == "__main__":
    main()
