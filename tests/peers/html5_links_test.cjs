// The option --html5 reads links as a browser does. Generates pages (a fixed seed) that mix links
// with everything a browser reads as no link: comments, script with its escaped parts, style,
// title, textarea, xmp, iframe, noembed, noframes, plaintext, template, svg and math (with their
// places for HTML, where a browser does see links), CDATA sections, character references in the
// addresses, tags left open. For each page it compares the distinct image links that
// `bildfang --html5` registers (the images of its image page) with those of document.links in
// headless Chromium with scripting off. Two differences are allowed, as the tool defines them:
//   - links after the page's closing tag do not count for the tool: the generator names them
//     "nach/...", and marks the place right after the tag; where Chromium reads that mark inside
//     svg, math or a template (a link left open in a place for HTML keeps that place open), the
//     tag is none, and those links count;
//   - the tool keeps an address as written and compares addresses in that form, so both sides are
//     compared with their character references read (the image page's, by Chromium itself).
//
//   node html5_links_test.cjs --bildfang BIN --work WORK_DIR [--pages N] [--seed S]
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {pathToFileURL} = require('node:url');

const {chromiumOrSkip} = require('./chromium.cjs');

function parseArguments(argv) {
  const options = {pages: 400, seed: 27};
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i].slice(2);
    if (!['bildfang', 'work', 'pages', 'seed'].includes(name)) throw new Error(`unknown argument ${argv[i]}`);
    options[name] = argv[++i];
  }
  for (const needed of ['bildfang', 'work']) {
    if (!options[needed]) throw new Error(`--${needed} is missing`);
  }
  options.pages = Number(options.pages);
  options.seed = Number(options.seed);
  return options;
}

// A small deterministic generator (mulberry32).
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Addresses: plain ones of many endings, and ones whose character references decide whether they
// name an image (N is replaced by a number, so that every address is new).
const ENDINGS = ['.jpg', '.JPG', '.jpeg', '.png', '.gif', '.webp', '.svg', '.Svg', '.htm', '.html', '.txt', '',
                 '.jpg?v=2', '.png#oben', '.htm?a.jpg', '#x.gif', '.jpe'];
const WITH_REFERENCES = [
  'bildN&#46;jpg', 'bildN&#63;.jpg', 'bildN.jpg&#35;frag', 'M&#252;nchenN.jpg', 'aN&amp;b.jpg',
  '&num;N.jpg', 'xN&period;png', 'yN.gif&quest;v=1', 'zN&#x2E;JPG', 'qN.jpg&Tab;', 'rN.jpg&#32;',
  'sN.jp&#103;', 'tN&#x2ejpg', 'uN.jpg&ampx', 'vN&amp;#35;.jpg', 'wN.png&quest', '&#0;N.jpg',
  'N&#x110000;.jpg', 'N&#128;.jpg', 'N.jpg&#10;', 'N&#46jpg', 'N.jpg&NewLine;', 'N&#X2E;gif',
  'N.gif&uuml;', 'N&uuml;.gif', 'N&copy.png', 'N.png&copy', 'N&#;x.jpg', 'N&#x;.jpg', 'N.jpg&#x',
  'N&fjlig;.jpg', 'N.&#106;pg', 'N.jpg&amp;', 'N.jpg&AMP;x=1', 'N.jpg&lt', 'N&szlig;.png',
  'N.jpg&#9;', 'N&#x3F;.jpg', 'N.png&#x23', 'N&#x2E;&#x6A;&#x70;&#x67;', 'N.jpg&#12;', 'N&nbsp;.jpg',
];

// An element of no meaning right after the closing tag: where Chromium has it tells whether the
// tag stood outside template, svg and math.
const MARK = 'bildfang-marke';

class PageWriter {
  constructor(next) {
    this.next = next;
    this.count = 0;
    this.prefix = '';  // "nach/" once the closing tag is written
  }

  pick(list) {
    return list[Math.floor(this.next() * list.length)];
  }

  chance(p) {
    return this.next() < p;
  }

  address() {
    const n = String(this.count++);
    const body = this.chance(0.4)
      ? this.pick(WITH_REFERENCES).replace('N', n)
      : `b/bild${n}${this.pick(ENDINGS)}`;
    // Now and then the same image again, in other letter case (without references, whose names
    // change their meaning with their case).
    const again = this.chance(0.1) && this.last && !this.last.includes('&');
    const address = again ? this.last.toUpperCase() : this.prefix + body;
    this.last = address;
    return address;
  }

  // href="...", in one of the forms a tag may take.
  hrefAttribute() {
    const address = this.address();
    const spaced = this.chance(0.15) ? `  ${address}\n` : address;
    const form = this.next();
    if (form < 0.15 && /^[A-Za-z0-9._\/&#;?=-]+$/.test(address)) return `href=${address}`;
    if (form < 0.3 && !address.includes("'")) return `HREF='${spaced}'`;
    if (form < 0.4) return `href\n=\t"${spaced}"`;
    return `href="${spaced}"`;
  }

  // A link, closed or now and then left open; closed where it stands in a place for HTML inside svg
  // or math, where a link left open keeps that place open and what comes after reads as in a
  // tree the tool does not build (a table's cell inside it, say).
  link(closed = false) {
    const before = this.pick(['', 'class="x" ', "title='a>b' ", 'id=z ']);
    const after = this.chance(0.1) ? ` href="zweites${this.count}.jpg"` : '';
    const caption = this.chance(0.3) ? `<img src=k.jpg alt="Bild ${this.count}">` : '';
    const close = closed || this.chance(0.85) ? '</a>' : '';
    return `<a ${before}${this.hrefAttribute()}${after}>${caption}Bild${close}`;
  }

  // A piece that leaves nothing open that changes how the rest is read.
  piece() {
    const link = () => this.link();
    const closed = () => this.link(true);
    const pieces = [
      () => link(),
      () => link() + link(),
      () => `<p>Text &amp; mehr < als ${link()}</p>\n`,
      () => `<!-- ${link()} </html> -->`,
      () => `<!--> ${link()}`,
      () => `<!-- --!> ${link()}`,
      () => `<!DOCTYPE html><?xml a='${link()}'?>`,
      () => `<script>document.write('${link()}</html>')</script>`,
      () => `<script><!-- ${link()} </script>`,
      () => `<script><!--<script>${link()}</script>${link()}--></script>`,
      () => `<script><!--<script>${link()}</script>${link()}</script>`,
      () => `<SCRIPT type=text/javascript>if (a<b) x = '</scriptx>${link()}';</script >`,
      () => `<style>a[href$=".png"]:after{content:"${link()}"}</style>`,
      () => {
        const element = this.pick(['title', 'textarea', 'xmp', 'iframe', 'noembed', 'noframes']);
        const open = this.chance(0.5) ? element : element.toUpperCase();
        const end = this.pick([`</${element}>`, `</${element.toUpperCase()} >`, `</${element}/>`]);
        return `<${open}>${link()}</${element}x></html>${link()}${end}`;
      },
      () => `<noscript>${link()}</noscript>`,
      () => `<template>${link()}<template>${link()}</template><svg>${link()}</svg>${link()}</template>`,
      () => `<a href="${this.address()}"><template><img alt=T></template><img alt=C></a>`,
      // (An img in a link breaks out of the svg: the "</html>" stands before any.)
      () => `<svg viewBox="0 0 10 10"></html>${link()}<a xlink:href="${this.address()}">s</a>` +
            `<title>${closed()}</title><style>${link()}</style></svg>`,
      () => `<svg><foreignObject><div>${closed()}</div></foreignObject>${link()}</svg>`,
      () => `<svg><desc>${closed()}</desc><g><circle/>${link()}</g></svg>`,
      () => `<svg/>${link()}`,
      () => `<svg><![CDATA[ </svg> ${link()} ]]>${link()}</svg>${link()}`,
      () => `<svg><svg>${link()}</svg>${link()}</svg>`,
      () => `<svg><g>${link()}<p>${link()}</p></g></svg>`,
      () => `<svg><font color=red>${link()}</font></svg>`,
      () => `<svg><font>${link()}</font>${link()}</svg>`,
      () => `<svg><text>a <b>${link()}</b></text></svg>`,
      () => `<math><mi>${closed()}</mi>${link()}<mtext><svg>${link()}</svg></mtext></math>`,
      () => `<math><mrow>${link()}</mrow><annotation-xml><svg><foreignObject>${closed()}</foreignObject></svg>` +
            `</annotation-xml></math>`,
      () => `<table><tr><td>${link()}</td></tr></table>`,
      () => `<div><b>${link()}`,
      () => `<a href="${this.address()}">${link()}`,
    ];
    return this.pick(pieces)();
  }

  // What may stand at the very end: a piece left open.
  openEnd() {
    const link = () => this.link();
    return this.pick([
      () => `<title>${link()}`,
      () => `<svg>${link()}`,
      () => `<template>${link()}`,
      () => `<!-- ${link()}`,
      () => `<script>${link()}`,
      () => `<plaintext>${link()}</plaintext></html>${link()}`,
      () => `<a href="${this.address()}`,
      () => `<a href=${this.address()}><img alt="x`,
      () => `<math><mi>${link()}`,
      () => `<svg><foreignObject>${link()}`,
    ])();
  }

  page() {
    this.last = null;
    let page = this.chance(0.5) ? '<!DOCTYPE html><html><head><title>T</title></head><body>\n' : '';
    // Two image links a browser sees wherever the page goes on, so that every page is published.
    page += `<a href="erstes${this.count}.jpg">1</a><a href="zweites${this.count}.png">2</a>\n`;
    const pieces = 1 + Math.floor(this.next() * 12);
    for (let i = 0; i < pieces; ++i) page += this.piece() + (this.chance(0.5) ? '\n' : '');
    if (this.chance(0.6)) {
      page += this.pick(['</body></html>', '</html>', '</HTML>']) + `<${MARK}></${MARK}>\r\n`;
      this.prefix = 'nach/';
      this.last = null;
      if (this.chance(0.5)) page += `\r\n<!-- danach --> ${this.piece()}`;
    }
    if (this.chance(0.3)) page += this.openEnd();
    this.prefix = '';
    return page;
  }
}

// The test for an image address: without its query and fragment, the address ends in an image
// extension; white space at either end does not count.
function isImageAddress(address) {
  const path = address.replace(/^[ \t\n\f\r]+|[ \t\n\f\r]+$/g, '').split(/[?#]/)[0];
  return /\.(jpe?g|gif|png|webp|svg)$/i.test(path);
}

function asciiLower(text) {
  return text.replace(/[A-Z]/g, (c) => c.toLowerCase());
}

function sameSet(a, b) {
  return a.size === b.size && [...a].every((item) => b.has(item));
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const {playwright, launchOptions} = chromiumOrSkip();
  const work = path.resolve(options.work);
  fs.rmSync(work, {recursive: true, force: true});
  fs.mkdirSync(work, {recursive: true});

  const browser = await playwright.chromium.launch(launchOptions);
  const context = await browser.newContext({javaScriptEnabled: false});
  const tab = await context.newPage();
  const writer = new PageWriter(random(options.seed));
  let failures = 0;
  let links = 0;
  let imageLinks = 0;
  let after = 0;
  try {
    for (let n = 0; n < options.pages; ++n) {
      const folder = path.join(work, `seite-${String(n).padStart(3, '0')}`);
      fs.mkdirSync(folder);
      const html = writer.page();
      fs.writeFileSync(path.join(folder, 'seite.htm'), html, 'latin1');
      fs.writeFileSync(path.join(folder, 'original.txt'), html, 'latin1');  // as it was, if it differs
      const fail = (message) => {
        ++failures;
        console.log(`FAIL: ${folder}/seite.htm: ${message}`);
      };

      // What the browser sees.
      await tab.goto(pathToFileURL(path.join(folder, 'seite.htm')).href);
      const {hrefs, closed} = await tab.evaluate((mark) => {
        const found = document.getElementsByTagName(mark)[0];
        let outside = Boolean(found);
        for (let node = found; node && node.namespaceURI; node = node.parentNode) {
          if (node.namespaceURI !== 'http://www.w3.org/1999/xhtml') outside = false;
        }
        return {hrefs: Array.from(document.links, (a) => a.getAttribute('href')), closed: outside};
      }, MARK);
      links += hrefs.length;
      const seen = new Set();
      for (const href of hrefs) {
        if (!isImageAddress(href)) continue;
        const address = asciiLower(href.trim());
        if (closed && address.startsWith('nach/')) {
          ++after;
          continue;
        }
        seen.add(address);
      }

      // What the tool registers: the images of its image page, their references read by the
      // browser as the page's own addresses were.
      const run = childProcess.spawnSync(path.resolve(options.bildfang), ['--html5', 'seite.htm'],
                                         {cwd: folder, encoding: 'latin1'});
      if (run.status !== 0) {
        fail(`bildfang exited with ${run.status}: ${run.stdout}${run.stderr}`);
        continue;
      }
      const imagePage = path.join(folder, '!!seite.htm');
      if (!fs.existsSync(imagePage)) {
        fail(`no image page; bildfang said ${JSON.stringify(run.stdout)}`);
        continue;
      }
      const written = [...fs.readFileSync(imagePage, 'latin1').matchAll(/<img src="([^"]*)">/g)].map((m) => m[1]);
      const read = await tab.evaluate((sources) => sources.map((source) => {
        const parsed = new DOMParser().parseFromString(`<img src="${source}">`, 'text/html');
        return parsed.querySelector('img').getAttribute('src');
      }), written);
      const registered = new Set(read.map((address) => asciiLower(address.trim())));
      imageLinks += seen.size;

      if (!sameSet(seen, registered)) {
        const only = (a, b) => JSON.stringify([...a].filter((item) => !b.has(item)));
        fail(`Chromium only ${only(seen, registered)}, bildfang only ${only(registered, seen)}`);
      } else {
        fs.rmSync(folder, {recursive: true, force: true});
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`${options.pages} pages, ${links} links in document.links, ${imageLinks} distinct image ` +
              `links compared, ${after} image links after the closing tag left out`);
  if (failures > 0) {
    console.log(`${failures} page(s) differ; they stay in ${work}`);
    process.exit(1);
  }
  console.log('PASS');
}

main().catch((error) => {
  console.log(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
