#!/usr/bin/env bash
# Runs the tests against real peer programs (tests/peers, ctest label "peers"), after installing
# the peers that are missing: from Debian Chromium, an FTP server (python3-pyftpdlib), the FTP
# clients tnftp, inetutils-ftp and lftp, the man page tools and three documentation sites with
# linked images (grass-doc, python-astropy-doc, python-sympy-doc); from npm playwright-core, into
# the build directory. Here a missing peer fails its test instead of skipping it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
playwright_version=1.66.1

missing=()
command -v chromium >/dev/null 2>&1 || [ -n "${CHROMIUM:-}" ] || missing+=(chromium)
/usr/bin/python3 -c 'import pyftpdlib' >/dev/null 2>&1 || missing+=(python3-pyftpdlib)
command -v tnftp >/dev/null 2>&1 || missing+=(tnftp)
command -v inetutils-ftp >/dev/null 2>&1 || missing+=(inetutils-ftp)
command -v lftp >/dev/null 2>&1 || missing+=(lftp)
command -v groff >/dev/null 2>&1 || missing+=(groff-base)
command -v mandoc >/dev/null 2>&1 || missing+=(mandoc)
command -v man >/dev/null 2>&1 || missing+=(man-db)
command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
[ -d /usr/share/doc/grass-doc/html ] || missing+=(grass-doc)
[ -d /usr/share/doc/python-astropy-doc/html ] || missing+=(python-astropy-doc)
[ -d /usr/share/doc/python-sympy-doc/html ] || missing+=(python-sympy-doc)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

bash scripts/build.sh

node_dir="$build_dir/peers-node"
installed="$(node -p "require('./$node_dir/node_modules/playwright-core/package.json').version" 2>/dev/null || true)"
if [ "$installed" != "$playwright_version" ]; then
  echo "Installing playwright-core@$playwright_version into $node_dir"
  mkdir -p "$node_dir"
  npm install --prefix "$node_dir" --no-audit --no-fund --no-save --loglevel=error \
    "playwright-core@$playwright_version"
fi

BILDFANG_PEERS_REQUIRED=1 BILDFANG_NODE_MODULES="$(cd "$node_dir" && pwd)/node_modules" \
  ctest --test-dir "$build_dir" -L peers --no-tests=error --output-on-failure -j"$(nproc)" --timeout 600
