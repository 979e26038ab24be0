#!/usr/bin/env bash
# Checks what an installation delivers.
#
#   install_test.sh install BUILD_DIR SOURCE_DIR WORK_DIR CMAKE   cmake --install into a DESTDIR
#   install_test.sh manpage BUILD_DIR SOURCE_DIR WORK_DIR         the man page renders cleanly
#   install_test.sh deb     BUILD_DIR SOURCE_DIR WORK_DIR CPACK   the Debian package from CPack
#
# Exits 77 (skipped) when a program that a check needs is missing, or fails under
# BILDFANG_PEERS_REQUIRED=1.
set -euo pipefail

mode="$1"
build="$(cd "$2" && pwd)"
source_dir="$(cd "$3" && pwd)"
work="$4"
tool="${5:-}"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
page="$source_dir/docs/bildfang.1"

. "$(dirname "$0")/peer_common.sh"

# The program answers with its usage text when started without arguments.
runs() {   # PROGRAM
  local out
  out="$("$1" </dev/null)" || fail "$1 exited with $?"
  grep -q '^Syntax: bildfang \[noopen\] Dateiname' <<<"$out" || fail "$1 did not show its usage text: $out"
}

case "$mode" in
  install)
    DESTDIR="$work/root" "$tool" --install "$build" --prefix /opt/bf >"$work/install.log" ||
      { cat "$work/install.log"; fail "cmake --install failed"; }
    cat "$work/install.log"
    [ -x "$work/root/opt/bf/bin/bildfang" ] || fail "no executable bin/bildfang"
    runs "$work/root/opt/bf/bin/bildfang"
    cmp "$page" "$work/root/opt/bf/share/man/man1/bildfang.1" || fail "share/man/man1/bildfang.1 is not docs/bildfang.1"
    # man finds the installed page by its name below the prefix.
    if command -v man >/dev/null 2>&1; then
      MANPATH="$work/root/opt/bf/share/man" MANWIDTH=80 man bildfang 2>&1 | grep -q 'bildfang \[noopen\] filespec' ||
        fail "man bildfang does not show the installed page"
    fi
    unexpected="$(cd "$work/root/opt/bf" && find . -type f ! -path ./bin/bildfang ! -path ./share/man/man1/bildfang.1)"
    [ -z "$unexpected" ] || fail "installed besides: $unexpected"
    echo "PASS: bin/bildfang and share/man/man1/bildfang.1 installed"
    ;;

  manpage)
    checked=0
    if command -v groff >/dev/null 2>&1; then
      out="$(groff -ww -z -man "$page" 2>&1)"
      [ -z "$out" ] || fail "groff -ww: $out"
      checked=$((checked + 1))
    fi
    if command -v mandoc >/dev/null 2>&1; then
      out="$(mandoc -T lint "$page" 2>&1)" || fail "mandoc -T lint: $out"
      [ -z "$out" ] || fail "mandoc -T lint: $out"
      checked=$((checked + 1))
    fi
    if command -v man >/dev/null 2>&1; then
      out="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$work/page.txt")"
      [ -z "$out" ] || fail "man -l: $out"
      for heading in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' ENVIRONMENT; do
        grep -q "^$heading\$" "$work/page.txt" || fail "man -l shows no section $heading"
      done
      checked=$((checked + 1))
    fi
    [ "$checked" -gt 0 ] || skip "neither groff, mandoc nor man is installed"
    echo "PASS: $checked checker(s) found nothing"
    ;;

  deb)
    command -v dpkg-deb >/dev/null 2>&1 || skip "dpkg-deb is not installed"
    [ -f "$build/CPackConfig.cmake" ] || fail "no CPackConfig.cmake in $build"
    (cd "$work" && "$tool" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out") >"$work/cpack.log" 2>&1 ||
      { cat "$work/cpack.log"; fail "cpack failed"; }
    debs=("$work"/out/*.deb)
    { [ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ]; } || fail "cpack made no single .deb: ${debs[*]}"
    deb="${debs[0]}"
    echo "package: $deb"
    dpkg-deb -I "$deb"
    [ "$(dpkg-deb -f "$deb" Package)" = bildfang ] || fail "package name"
    version="$(sed -n 's/^project(bildfang VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
    dpkg-deb -x "$deb" "$work/root"
    [ -x "$work/root/usr/bin/bildfang" ] || fail "no usr/bin/bildfang in the package"
    runs "$work/root/usr/bin/bildfang"
    cmp "$page" "$work/root/usr/share/man/man1/bildfang.1" || fail "no usr/share/man/man1/bildfang.1 in the package"
    echo "PASS: $(basename "$deb")"
    ;;

  *) fail "unknown mode $mode" ;;
esac
