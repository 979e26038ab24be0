#!/usr/bin/env bash
# Uploads what bildfang published with a real command-line FTP client, fed with kolibri.inp as
# the tool wrote it, to a real FTP server on 127.0.0.1, and checks that every file named by a
# "send" line arrived byte-identical, nothing else arrived, and the client ended at "quit".
#
#   ftp_upload_test.sh CLIENT BILDFANG SOURCE_DIR WORK_DIR [pages|tree]
#
# CLIENT is one of the recipes below (tnftp, inetutils-ftp, lftp). "pages" (the default) uploads
# the runs of one folder each; "tree" uploads one run of --recursive over nested folders, with
# its mkdir lines, to a server that holds some of those folders already. Exits 77 (skipped) when
# the client or the server (Debian's python3-pyftpdlib) is missing, or fails under
# BILDFANG_PEERS_REQUIRED=1.
set -euo pipefail

client="$1"
bildfang="$2"
source_dir="$3"
work="$4"
mode="${5:-pages}"

. "$(dirname "$0")/peer_common.sh"

# --- The recipes: how each client takes the script in the site's directory. ---------------------
# The login comes from ~/.netrc; the script itself stays as the tool wrote it.
#   tnftp, inetutils-ftp: they know "send" and "quit", but keep the CR of each CR LF line in the
#                         command (file "!!x.htm<CR>" not found, "quit<CR>" unknown): strip it.
#   lftp:                 reads CR LF lines as they are, but has no "send". Its "put" would store
#                         "sub/!!x.htm" as "!!x.htm"; "mput -d" keeps the path.
# A "mkdir" of a folder the server holds already fails in all three ("550 File exists."); each
# says so and goes on with the next line.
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
case "$mode" in
  pages | tree) ;;
  *) fail "unknown mode $mode" ;;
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

# --- One upload: run the tool, feed its script to the client, compare. ---------------------------
#   upload 'BILDFANG ARGUMENT...' EXPECTED_NAME...
# The site is the examples with tests/peers/site, plus what the function make_tree adds (if set).
# The server starts with the folders in server_folders. The script must send EXPECTED_NAME... in
# this order; with makes_folders=1 it also makes (mkdir) exactly the folders that hold them and
# their parents, each parent first and before the first send line into it, and without, none.
# The server must end up with just those files and folders.
server_folders=(sub)   # the remote site already has its folders
makes_folders=0
upload() {
  local -a arguments
  read -r -a arguments <<<"$1"
  shift
  local site="$work/site" log="$work/client.log"
  echo "== $client: bildfang ${arguments[*]}"
  rm -rf "$site" "$work/server"
  mkdir -p "$site" "$work/server"
  local folder
  for folder in "${server_folders[@]}"; do mkdir -p "$work/server/$folder"; done
  cp -r "$source_dir/examples/." "$source_dir/tests/peers/site/." "$site/"
  if declare -F make_tree >/dev/null; then (cd "$site" && make_tree); fi
  local status=0
  (cd "$site" && "$bildfang" "${arguments[@]}") >"$work/bildfang.out" || status=$?
  [ "$status" = 0 ] || { cat "$work/bildfang.out"; fail "bildfang exited with $status"; }

  # The script as written: CR LF lines, "mkdir" and "send" lines, "quit" last.
  [ -z "$(tr -d '\r' <"$site/kolibri.inp" | tail -c1)" ] || fail "kolibri.inp: last line has no line end"
  local lines cr_lines
  lines=$(wc -l <"$site/kolibri.inp")
  cr_lines=$(grep -c $'\r$' "$site/kolibri.inp" || true)
  [ "$lines" = "$cr_lines" ] || fail "kolibri.inp: $((lines - cr_lines)) of $lines lines do not end in CR LF"
  [ "$(tail -n1 "$site/kolibri.inp")" = $'quit\r' ] || fail "kolibri.inp does not end with quit"
  local -a sent=()
  local -A made=()
  local line name parent
  while IFS= read -r line; do
    line="${line%$'\r'}"
    case "$line" in
      'send "'*'"' | 'mkdir "'*'"') name="${line#* \"}"; name="${name%\"}" ;;
      'send '* | 'mkdir '*) name="${line#* }" ;;
      quit) continue ;;
      *) fail "kolibri.inp: unexpected line '$line'" ;;
    esac
    [ "$makes_folders" = 1 ] || [ "${line%% *}" = send ] ||
      fail "kolibri.inp: unexpected line '$line'"
    if [ "${line%% *}" = mkdir ]; then
      parent="$(dirname -- "$name")"
      [ -z "${made[$name]:-}" ] || fail "kolibri.inp makes $name twice"
      [ "$parent" = . ] || [ -n "${made[$parent]:-}" ] ||
        fail "kolibri.inp makes $name before $parent"
      made[$name]=1
    else
      sent+=("$name")
      parent="$(dirname -- "$name")"
      [ "$makes_folders" = 0 ] || [ "$parent" = . ] || [ -n "${made[$parent]:-}" ] ||
        fail "kolibri.inp sends $name before it makes $parent"
    fi
  done <"$site/kolibri.inp"
  [ "$(printf '%s\n' "${sent[@]}")" = "$(printf '%s\n' "$@")" ] ||
    fail "kolibri.inp sends [$(printf '%s|' "${sent[@]}")], expected [$(printf '%s|' "$@")]"
  # The folders to make: those of the sent files, and their parents.
  local -A needed=()
  if [ "$makes_folders" = 1 ]; then
    for name in "$@"; do
      parent="$(dirname -- "$name")"
      while [ "$parent" != . ]; do
        needed[$parent]=1
        parent="$(dirname -- "$parent")"
      done
    done
  fi
  local made_list needed_list
  made_list="$(printf '%s\n' "${!made[@]}" | LC_ALL=C sort)"
  needed_list="$(printf '%s\n' "${!needed[@]}" | LC_ALL=C sort)"
  [ "$made_list" = "$needed_list" ] ||
    fail "kolibri.inp makes [$(echo "$made_list" | tr '\n' '|')]," \
      "the sent files need [$(echo "$needed_list" | tr '\n' '|')]"

  # The client reads from a pipe that stays open: it stops only if it obeys "quit".
  rm -f "$work/stdin"
  mkfifo "$work/stdin"
  local -a command
  client_command 127.0.0.1 "$port"
  (cd "$site" && HOME="$work/home" exec timeout "$limit" "${command[@]}" <"$work/stdin" >"$log" 2>&1) &
  local client_pid=$!
  status=0
  exec 3>"$work/stdin"
  (cd "$site" && feed) >&3
  wait "$client_pid" || status=$?
  exec 3>&-
  echo "-- client output:"
  cat "$log"
  [ "$status" != 124 ] || fail "$client did not stop at quit (killed after $limit s)"
  [ "$status" = 0 ] || fail "$client exited with $status"

  # Exactly the sent files arrived, byte for byte, and no folder was made but those needed.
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
  arrived="$(cd "$work/server" && find . -mindepth 1 -type d -printf '%P\n' | LC_ALL=C sort)"
  expected="$(printf '%s\n' "${!needed[@]}" "${server_folders[@]}" | LC_ALL=C sort -u)"
  [ "$arrived" = "$expected" ] ||
    fail "folders on the server: [$(echo "$arrived" | tr '\n' '|')]," \
      "expected [$(echo "$expected" | tr '\n' '|')]"
  echo "ok: $# file(s) arrived byte-identical"
}

if [ "$mode" = tree ]; then
  # Nested folders: one the server lacks below one it has ("Neue Galerie/Tief", with a blank and
  # capitals), two it lacks ("leer/unten", the upper one without pages), one it has ("sub"), and
  # one with no gallery, which is never made ("kontakt").
  make_tree() {
    mkdir -p "Neue Galerie/Tief" leer/unten kontakt
    cp galerie.htm "Neue Galerie/"
    cp "meine seite.htm" "Neue Galerie/Tief/Zweite Seite.htm"
    cp index.htm leer/unten/
    cp kontakt.htm kontakt/
  }
  server_folders=(sub "Neue Galerie")
  makes_folders=1
  upload '-r *.htm' '!!galerie.htm' '!!index.htm' '!!meine seite.htm' 'leer/unten/!!index.htm' \
    'Neue Galerie/!!galerie.htm' 'Neue Galerie/Tief/!!zweite seite.htm' 'sub/!!album.htm'
  echo "PASS: $client (tree)"
  exit 0
fi

# "meine seite.htm" has CR LF lines, so an upload in ASCII mode would not arrive byte-identical.
upload '*.htm' '!!galerie.htm' '!!index.htm' '!!meine seite.htm'
upload 'sub/*.htm' 'sub/!!album.htm'
echo "PASS: $client"
