#!/usr/bin/env python3
"""What a site maintainer might write instead of the tool, with the standard library only.

    peer.py '*.htm'

For every matching page in the current directory: html.parser collects the links and the "alt"
of an image inside each; a page with two or more distinct image links (".jpg", ".gif", ".png",
".jpeg", letter case counts; distinct after lower-casing) gets an image page "!!<page>" (one
small table per image, then the sorted link list) and a footer line in place of its first
"</html>", and kolibri.inp gets one "send" line per such page, then "quit". Pages are read whole
and written in place.
"""
import fnmatch
import os
import re
import sys
from html.parser import HTMLParser

IMAGE_ENDINGS = (".jpg", ".gif", ".png", ".jpeg")
CLOSING_TAG = re.compile(r"</html>", re.IGNORECASE)
DIRECT_HREF = re.compile(r"<a href=[^ ]", re.IGNORECASE)
HOME = "https://bildfang.example/"


class Links(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=False)
        self.links = []  # (address, caption)
        self.href = None
        self.caption = ""

    def handle_starttag(self, tag, attrs):
        if tag == "a":
            # Taken as the tool takes links: the address follows "<a href=" directly.
            raw = self.get_starttag_text()
            self.href = dict(attrs).get("href") if DIRECT_HREF.match(raw) else None
            self.caption = ""
        elif tag == "img" and self.href is not None:
            alt = dict(attrs).get("alt")
            if alt:
                self.caption = alt

    def handle_endtag(self, tag):
        if tag == "a" and self.href is not None:
            self.links.append((self.href.strip(), self.caption))
            self.href = None


def image_page(images, links):
    out = ["<html>"]
    for address, caption in images:
        out.append(f"<table border=2><tr><td align=center><big><b>{caption}</b></big></td></tr>")
        out.append(f'<tr><td align=center><img src="{address}"></td></tr>')
        out.append(f'<tr><td align=center><small>Link "{address}"</small></td>')
        out.append("</tr></table><br><br>")
    out.append("<br>")
    out.append("<p>Folgende Links wurden insgesamt gefunden:</p>")
    for address in sorted(set(links), key=str.lower):
        out.append(f'<a href="{address}">{address}</a><br>')
    out.append("</html>")
    return "\r\n".join(out) + "\r\n"


def footer(count, name):
    return (f"<br><small>Alle {count} Bilderlinks in Originalgr&ouml;&szlig;e finden Sie "
            f'<a href="!!{name}" target="_blank">hier</a> (dauert!), hergestellt mit '
            f'<a href="{HOME}" target="_blank">BILDFANG</a> 1.11</small></html>\r\n')


def handle(name):
    with open(name, encoding="latin-1", newline="") as f:
        text = f.read()
    end = CLOSING_TAG.search(text)
    body = text[: end.start()] if end else text
    parser = Links()
    parser.feed(body)
    parser.close()
    images, seen = [], set()
    for address, caption in parser.links:
        if address.endswith(IMAGE_ENDINGS) and address.lower() not in seen:
            seen.add(address.lower())
            images.append((address, caption))
    if len(images) < 2:
        return None
    with open("!!" + name, "w", encoding="latin-1", newline="") as f:
        f.write(image_page(images, [a for a, _ in parser.links if a]))
    # Text after the closing tag (a comment after the end) stays behind the footer.
    rest = text[end.end():] if end else ""
    if rest.strip(" \t\r\n\x1a") == "":
        rest = ""
    with open(name, "w", encoding="latin-1", newline="") as f:
        f.write(body + footer(len(images), name) + rest)
    return len(images)


def main():
    pattern = " ".join(sys.argv[1:]) or "*.htm"
    names = sorted(n for n in os.listdir(".")
                   if fnmatch.fnmatch(n.lower(), pattern.lower()) and not n.startswith("!!")
                   and os.path.isfile(n))
    sends = []
    for name in names:
        count = handle(name)
        if count is not None:
            sends.append(f"send !!{name}\r\n")
            print(f"{name}: {count} Bilderlinks")
    with open("kolibri.inp", "w", encoding="latin-1", newline="") as f:
        f.writelines(sends)
        f.write("quit\r\n")


if __name__ == "__main__":
    main()
