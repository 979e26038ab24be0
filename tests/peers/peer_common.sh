# Shared by the peer test scripts: how a test ends when its peer program is missing or a check
# fails. scripts/peers.sh sets BILDFANG_PEERS_REQUIRED=1, where a missing peer is a failure.
skip() {
  if [ "${BILDFANG_PEERS_REQUIRED:-}" = 1 ]; then
    echo "FAIL: $*"
    exit 1
  fi
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}
