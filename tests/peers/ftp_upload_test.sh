#!/usr/bin/env bash
# Uploads what bildfang published with a real command-line FTP client, fed with kolibri.inp as
# the tool wrote it, to a real FTP server on 127.0.0.1, and checks that every file named by a
# "send" line arrived byte-identical, nothing else arrived, and the client ended at "quit".
#
#   ftp_upload_test.sh CLIENT BILDFANG SOURCE_DIR WORK_DIR
#
# CLIENT is one of the recipes below (tnftp, inetutils-ftp, lftp). Exits 77 (skipped) when the
# client or the server (Debian's python3-pyftpdlib) is missing, or fails under
# BILDFANG_PEERS_REQUIRED=1.
set -euo pipefail

client="$1"
bildfang="$2"
source_dir="$3"
work="$4"

. "$(dirname "$0")/peer_common.sh"

# --- The recipes: how each client takes the script in the site's directory. ---------------------
# The login comes from ~/.netrc; the script itself stays as the tool wrote it.
#   tnftp, inetutils-ftp: they know "send" and "quit", but keep the CR of each CR LF line in the
#                         command (file "!!x.htm<CR>" not found, "quit<CR>" unknown): strip it.
#   lftp:                 reads CR LF lines as they are, but has no "send". Its "put" would store
#                         "sub/!!x.htm" as "!!x.htm"; "mput -d" keeps the path.
feed() {   # writes what the client reads on its standard input
  case "$client" in
    tnftp | inetutils-ftp) tr -d '\r' <kolibri.inp ;;
    lftp) cat kolibri.inp ;;
  esac
}
client_command() {   # HOST PORT: sets the array command
  case "$client" in
    tnftp) command=(tnftp "$1" "$2") ;;
    inetutils-ftp) command=(inetutils-ftp "$1" "$2") ;;
    lftp) command=(lftp -e 'alias send "mput -d"' -p "$2" "$1") ;;
  esac
}

case "$client" in
  tnftp | inetutils-ftp | lftp) ;;
  *) fail "unknown client $client" ;;
esac
command -v "$client" >/dev/null 2>&1 || skip "$client is not installed"
python="${BILDFANG_FTPD_PYTHON:-/usr/bin/python3}"
[ -x "$python" ] || python=python3
"$python" -c 'import pyftpdlib' 2>/dev/null || skip "no pyftpdlib for $python (Debian: python3-pyftpdlib)"

here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$work"
mkdir -p "$work/home" "$work/server"
work="$(cd "$work" && pwd)"

# --- The server. ---------------------------------------------------------------------------------
user=bildfang
password="pw-$$-$RANDOM"
"$python" "$here/ftp_server.py" --root "$work/server" --user "$user" --password "$password" \
  --port-file "$work/port" --lifetime 120 2>"$work/server.log" &
server_pid=$!
cleanup() {
  kill "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do
  [ -s "$work/port" ] && break
  kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log"; fail "the FTP server did not start"; }
  sleep 0.1
done
[ -s "$work/port" ] || fail "the FTP server did not tell its port"
port="$(cat "$work/port")"
limit=60   # seconds a client may take before it counts as hanging

printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$password" >"$work/home/.netrc"
chmod 600 "$work/home/.netrc"

# --- One upload: run the tool on SPEC, feed its script to the client, compare. -------------------
#   upload SPEC EXPECTED_NAME...
upload() {
  local spec="$1"
  shift
  local site="$work/site" log="$work/client.log"
  echo "== $client: bildfang '$spec'"
  rm -rf "$site" "$work/server"
  mkdir -p "$site" "$work/server/sub"   # the remote site already has its folders
  cp -r "$source_dir/examples/." "$source_dir/tests/peers/site/." "$site/"
  (cd "$site" && "$bildfang" "$spec") >"$work/bildfang.out" || fail "bildfang exited with $?"

  # The script as written: CR LF lines, "send" lines, "quit" last.
  [ -z "$(tr -d '\r' <"$site/kolibri.inp" | tail -c1)" ] || fail "kolibri.inp: last line has no line end"
  local lines cr_lines
  lines=$(wc -l <"$site/kolibri.inp")
  cr_lines=$(grep -c $'\r$' "$site/kolibri.inp" || true)
  [ "$lines" = "$cr_lines" ] || fail "kolibri.inp: $((lines - cr_lines)) of $lines lines do not end in CR LF"
  [ "$(tail -n1 "$site/kolibri.inp")" = $'quit\r' ] || fail "kolibri.inp does not end with quit"
  local -a sent=()
  local line name
  while IFS= read -r line; do
    line="${line%$'\r'}"
    case "$line" in
      'send "'*'"') name="${line#send \"}"; sent+=("${name%\"}") ;;
      'send '*) sent+=("${line#send }") ;;
      quit) ;;
      *) fail "kolibri.inp: unexpected line '$line'" ;;
    esac
  done <"$site/kolibri.inp"
  [ "$(printf '%s\n' "${sent[@]}")" = "$(printf '%s\n' "$@")" ] ||
    fail "kolibri.inp sends [$(printf '%s|' "${sent[@]}")], expected [$(printf '%s|' "$@")]"

  # The client reads from a pipe that stays open: it stops only if it obeys "quit".
  rm -f "$work/stdin"
  mkfifo "$work/stdin"
  local -a command
  client_command 127.0.0.1 "$port"
  (cd "$site" && HOME="$work/home" exec timeout "$limit" "${command[@]}" <"$work/stdin" >"$log" 2>&1) &
  local client_pid=$! status=0
  exec 3>"$work/stdin"
  (cd "$site" && feed) >&3
  wait "$client_pid" || status=$?
  exec 3>&-
  echo "-- client output:"
  cat "$log"
  [ "$status" != 124 ] || fail "$client did not stop at quit (killed after $limit s)"
  [ "$status" = 0 ] || fail "$client exited with $status"

  # Exactly the sent files arrived, byte for byte.
  local arrived expected
  arrived="$(cd "$work/server" && find . -type f -printf '%P\n' | LC_ALL=C sort)"
  expected="$(printf '%s\n' "$@" | LC_ALL=C sort)"
  if [ "$arrived" != "$expected" ]; then
    echo "-- server log:"
    tail -n 40 "$work/server.log"
    fail "arrived on the server: [$(echo "$arrived" | cat -A | tr '\n' '|')], expected [$(echo "$expected" | tr '\n' '|')]"
  fi
  for name in "$@"; do
    cmp -- "$site/$name" "$work/server/$name" || fail "$name differs after the upload"
  done
  echo "ok: $# file(s) arrived byte-identical"
}

# "meine seite.htm" has CR LF lines, so an upload in ASCII mode would not arrive byte-identical.
upload '*.htm' '!!galerie.htm' '!!index.htm' '!!meine seite.htm'
upload 'sub/*.htm' 'sub/!!album.htm'
echo "PASS: $client"
