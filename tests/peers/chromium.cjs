// Shared by the browser tests: how a test ends when a peer is missing, where Chromium and the
// driver playwright-core are, and how Chromium is started.
//
// Chromium: $CHROMIUM, else chromium or chromium-browser on PATH. The driver is looked up in
// $BILDFANG_NODE_MODULES first. A missing one skips the test (exit 77), or fails it under
// BILDFANG_PEERS_REQUIRED=1, which scripts/peers.sh sets.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const SKIP = 77;

function skip(reason) {
  const required = process.env.BILDFANG_PEERS_REQUIRED === '1';
  console.log(`${required ? 'FAIL' : 'SKIP'}: ${reason}`);
  process.exit(required ? 1 : SKIP);
}

function findChromium() {
  const candidates = process.env.CHROMIUM ? [process.env.CHROMIUM] : [];
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    if (!dir) continue;
    for (const name of ['chromium', 'chromium-browser']) candidates.push(path.join(dir, name));
  }
  return candidates.find((file) => {
    try {
      fs.accessSync(file, fs.constants.X_OK);
      return fs.statSync(file).isFile();
    } catch {
      return false;
    }
  });
}

function loadPlaywright() {
  const paths = [process.env.BILDFANG_NODE_MODULES, __dirname].filter(Boolean);
  try {
    return require(require.resolve('playwright-core', {paths}));
  } catch {
    return null;
  }
}

// Chromium and its driver, or the test skips. The sandbox stays on except for root, where
// Chromium will not start with it.
function chromiumOrSkip() {
  const executablePath = findChromium();
  if (!executablePath) skip('no chromium (set CHROMIUM or put chromium on PATH)');
  const playwright = loadPlaywright();
  if (!playwright) skip('no playwright-core (npm install it, and set BILDFANG_NODE_MODULES to its node_modules)');
  const root = process.getuid?.() === 0;
  return {
    playwright,
    launchOptions: {
      executablePath,
      headless: true,
      chromiumSandbox: !root,
      args: [
        '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', ...(root ? ['--no-sandbox'] : []),
      ],
    },
  };
}

module.exports = {skip, chromiumOrSkip};
