// Runs bildfang on a copy of the example site (plus the pages in tests/peers/site), serves the
// result from 127.0.0.1 and looks at it in headless Chromium:
//   - the footer link of every published page opens its image page, in a new window, or with
//     the option noopen in the same one;
//   - every image of an image page has loaded and is shown at its own size;
//   - every link of the link list resolves on the server (mailto: links cannot be, and are only
//     counted);
//   - a screenshot of each image page is saved in the work folder.
//
//   node browser_test.cjs --bildfang BIN --source SOURCE_DIR --work WORK_DIR [--noopen]
//
// Chromium and playwright-core are found as chromium.cjs says; the test skips without them.
'use strict';

const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');

const {chromiumOrSkip} = require('./chromium.cjs');

function parseArguments(argv) {
  const options = {noopen: false};
  for (let i = 0; i < argv.length; ++i) {
    const name = argv[i];
    if (name === '--noopen') options.noopen = true;
    else if (['--bildfang', '--source', '--work'].includes(name)) options[name.slice(2)] = argv[++i];
    else throw new Error(`unknown argument ${name}`);
  }
  for (const needed of ['bildfang', 'source', 'work']) {
    if (!options[needed]) throw new Error(`--${needed} is missing`);
  }
  return options;
}

// The pages each run publishes, in the order of its kolibri.inp.
const RUNS = [
  {spec: '*.htm', published: ['!!galerie.htm', '!!index.htm', '!!meine seite.htm']},
  {spec: 'sub/*.htm', published: ['sub/!!album.htm']},
];

// The names that kolibri.inp sends, quotes taken off.
function sentNames(script) {
  return script.split('\r\n').filter((line) => line.startsWith('send ')).map((line) => {
    const name = line.slice('send '.length);
    return name.startsWith('"') && name.endsWith('"') ? name.slice(1, -1) : name;
  });
}

const CONTENT_TYPES = {
  '.htm': 'text/html; charset=windows-1252',
  '.html': 'text/html; charset=windows-1252',
  '.png': 'image/png',
  '.gif': 'image/gif',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
};

// A static file server for ROOT on 127.0.0.1; resolves once it listens.
function serve(root) {
  const log = [];
  const server = http.createServer((request, response) => {
    let status = 404;
    let body = null;
    try {
      const {pathname} = new URL(request.url, 'http://127.0.0.1');
      const file = path.join(root, decodeURIComponent(pathname));
      if (file.startsWith(root + path.sep) && fs.statSync(file).isFile()) {
        body = fs.readFileSync(file);
        status = 200;
      }
    } catch {
      // stays 404
    }
    log.push({url: request.url, status});
    if (status === 200) {
      const type = CONTENT_TYPES[path.extname(request.url).toLowerCase()];
      response.writeHead(200, type ? {'Content-Type': type} : {});
      response.end(request.method === 'HEAD' ? undefined : body);
    } else {
      response.writeHead(404, {'Content-Type': 'text/plain'});
      response.end('not found');
    }
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({server, log, origin: `http://127.0.0.1:${server.address().port}`}));
  });
}

function statusOf(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (response) => {
      response.resume();
      resolve(response.statusCode);
    }).on('error', reject);
  });
}

// The address of a file of the site.
function addressOf(origin, relative) {
  return origin + '/' + relative.split('/').map(encodeURIComponent).join('/');
}

async function main() {
  const options = parseArguments(process.argv.slice(2));
  const {playwright, launchOptions} = chromiumOrSkip();

  const failures = [];
  const check = (condition, message) => {
    if (!condition) {
      failures.push(message);
      console.log(`FAIL: ${message}`);
    }
    return condition;
  };

  // The site, annotated.
  const work = path.resolve(options.work);
  const site = path.join(work, 'site');
  fs.rmSync(work, {recursive: true, force: true});
  fs.mkdirSync(site, {recursive: true});
  fs.cpSync(path.join(options.source, 'examples'), site, {recursive: true});
  fs.cpSync(path.join(options.source, 'tests', 'peers', 'site'), site, {recursive: true});
  const published = [];
  for (const run of RUNS) {
    const args = options.noopen ? ['noopen', run.spec] : [run.spec];
    const result = childProcess.spawnSync(path.resolve(options.bildfang), args, {cwd: site, encoding: 'latin1'});
    console.log(`== bildfang ${args.join(' ')}\n${result.stdout}`);
    if (!check(result.status === 0, `bildfang ${args.join(' ')} exited with ${result.status}`)) continue;
    const sent = sentNames(fs.readFileSync(path.join(site, 'kolibri.inp'), 'latin1'));
    check(JSON.stringify(sent) === JSON.stringify(run.published),
          `bildfang ${args.join(' ')} sends ${JSON.stringify(sent)}, expected ${JSON.stringify(run.published)}`);
    published.push(...sent);
  }

  const {server, log, origin} = await serve(site);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'bildfang-chromium-'));
  // Playwright itself passes --headless and --user-data-dir (here a new empty profile).
  const context = await playwright.chromium.launchPersistentContext(profile, {
    ...launchOptions,
    viewport: {width: 480, height: 360},
  });
  try {
    for (const imagePage of published) {
      const folder = path.posix.dirname(imagePage);
      const name = path.posix.basename(imagePage);
      const page = path.posix.join(folder, name.slice(2));
      console.log(`== ${page} -> ${imagePage}`);

      // The footer link of the page.
      const tab = context.pages()[0] ?? await context.newPage();
      await tab.goto(addressOf(origin, page));
      const footer = tab.locator(`a[href=${JSON.stringify(name)}]`);
      if (!check(await footer.count() === 1, `${page}: ${await footer.count()} links to ${name}, expected one`)) continue;
      const target = await footer.getAttribute('target');
      check(target === (options.noopen ? null : '_blank'),
            `${page}: the footer link has target=${target}, expected ${options.noopen ? 'none' : '_blank'}`);
      // Whichever comes first: a new window, or the image page in this one.
      const wanted = addressOf(origin, imagePage);
      const [opened] = await Promise.all([
        Promise.race([
          context.waitForEvent('page').then((popup) => ({popup}), () => null),
          tab.waitForURL(wanted).then(() => ({popup: null}), () => null),
        ]),
        footer.click(),
      ]);
      if (!check(opened !== null, `${page}: the footer link opened nothing`)) continue;
      const shown = opened.popup ?? tab;
      await shown.waitForLoadState('load');
      if (options.noopen) {
        check(opened.popup === null, `${page}: the footer link opened a new window despite noopen`);
      } else {
        check(opened.popup !== null, `${page}: the footer link opened the image page in the same window`);
        check(tab.url() === addressOf(origin, page), `${page}: the page itself went on to ${tab.url()}`);
      }
      check(shown.url() === wanted, `${page}: the footer link shows ${shown.url()}, expected ${wanted}`);

      // Every image loaded, at its own size.
      const images = await shown.locator('img').evaluateAll((all) => all.map((img) => {
        const box = img.getBoundingClientRect();
        return {src: img.getAttribute('src'), complete: img.complete, naturalWidth: img.naturalWidth,
                naturalHeight: img.naturalHeight, width: box.width, height: box.height};
      }));
      const captions = await shown.locator('small').allTextContents();
      const addresses = captions.map((text) => /^Link "(.*)"$/.exec(text)?.[1]).filter(Boolean);
      check(images.length >= 2, `${imagePage}: ${images.length} images`);
      check(JSON.stringify(images.map((image) => image.src)) === JSON.stringify(addresses),
            `${imagePage}: images ${JSON.stringify(images.map((image) => image.src))} under captions ${JSON.stringify(addresses)}`);
      for (const image of images) {
        if (!check(image.complete && image.naturalWidth > 0, `${imagePage}: ${image.src} did not load`)) continue;
        check(image.width === image.naturalWidth && image.height === image.naturalHeight,
              `${imagePage}: ${image.src} is shown at ${image.width}x${image.height}, ` +
              `its own size is ${image.naturalWidth}x${image.naturalHeight}`);
      }

      // Every link of the link list resolves on the server.
      const links = await shown.locator('a[href]').evaluateAll((all) => all.map((a) => a.getAttribute('href')));
      check(links.length > 0, `${imagePage}: no link list`);
      let mailto = 0;
      for (const href of links) {
        if (/^mailto:/i.test(href)) {
          ++mailto;
          continue;
        }
        const url = new URL(href, shown.url());
        if (!check(url.origin === origin, `${imagePage}: the link ${href} leaves the site`)) continue;
        const status = await statusOf(url.href);
        check(status === 200, `${imagePage}: the link ${href} (${url.pathname}) answers ${status}`);
      }
      console.log(`${images.length} images, ${links.length} links (${mailto} mailto: not followed)`);

      const shot = path.join(work, `image-page-${imagePage.replace('!!', '').replace(/[^A-Za-z0-9.]+/g, '_')}.png`);
      await shown.screenshot({path: shot, fullPage: true});
      console.log(`screenshot: ${shot}`);
      if (shown !== tab) await shown.close();
    }
  } finally {
    await context.close();
    server.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }

  const missing = log.filter((entry) => entry.status !== 200 && entry.url !== '/favicon.ico');
  check(missing.length === 0, `requests the server could not answer: ${JSON.stringify(missing)}`);
  check(published.length > 0, 'nothing was published');
  if (failures.length > 0) {
    console.log(`${failures.length} failure(s)`);
    process.exit(1);
  }
  console.log(`PASS: ${published.length} image pages${options.noopen ? ' (noopen)' : ''}`);
}

main().catch((error) => {
  console.log(`FAIL: ${error.stack || error}`);
  process.exit(1);
});
