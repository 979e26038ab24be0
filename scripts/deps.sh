#!/usr/bin/env bash
# Installs what building and testing need on a Debian machine, when it is missing.
set -euo pipefail

missing=()
command -v cmake >/dev/null 2>&1 || missing+=(cmake)
command -v g++ >/dev/null 2>&1 || missing+=(g++)
command -v make >/dev/null 2>&1 || missing+=(make)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
[ -f /usr/include/acl/libacl.h ] || missing+=(libacl1-dev)
[ -f /usr/include/attr/libattr.h ] || missing+=(libattr1-dev)
command -v clang-format >/dev/null 2>&1 || missing+=(clang-format)
# scripts/tidy.sh runs clang-tidy 14, which Debian 12's clang-tidy package brings.
command -v clang-tidy >/dev/null 2>&1 || missing+=(clang-tidy)
command -v setfacl >/dev/null 2>&1 || missing+=(acl)
# The edit tests mount a whole-second ext4 and a FUSE file system; without them they skip.
command -v mkfs.ext4 >/dev/null 2>&1 || missing+=(e2fsprogs)
command -v bindfs >/dev/null 2>&1 || missing+=(bindfs)
# The benchmark counts system calls with it.
command -v strace >/dev/null 2>&1 || missing+=(strace)
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
