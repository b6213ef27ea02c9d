#!/usr/bin/env bash
# Runs Quorvane's main job on this machine: installs what is missing, builds,
# starts a quorvane-server on 127.0.0.1 with its database in run/server/, and
#  - with a display: starts the desktop client against it, with a sample
#    share served by a command-line client for it to download;
#  - without a display (or with --headless): a demonstration in the terminal:
#    one client shares a sample folder, a second downloads it through the
#    local server, and the result is compared with the source.
# Every process it starts is stopped when it ends, also on Ctrl-C.
#   scripts/run.sh [--headless]
# QRV_BUILD_DIR chooses the build folder (default: build/, as scripts/test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${QRV_BUILD_DIR:-$root/build}
run=$root/run

headless=0
case "${1:-}" in
  --headless) headless=1 ;;
  "") ;;
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: scripts/run.sh [--headless]" >&2; exit 2 ;;
esac

say() { printf '\n==> %s\n' "$*"; }

# Processes started here, stopped in reverse order on every way out.
started=()
stop_all() {
  local i pid
  for ((i = ${#started[@]} - 1; i >= 0; i--)); do
    pid=${started[i]}
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  started=()
}
trap stop_all EXIT
trap 'exit 130' INT TERM

gui=0
if [[ $headless -eq 0 && ( -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ) && -f src/gui/CMakeLists.txt ]]; then
  gui=1
fi

say "Installing what is missing (scripts/install-deps.sh)"
scripts/install-deps.sh

say "Building in ${build#"$root"/}/"
targets=(quorvane-server quorvane-cli)
[[ $gui -eq 1 ]] && targets+=(quorvane)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target "${targets[@]}"
cli=$build/src/cli/quorvane-cli
server=$build/src/server/quorvane-server

mkdir -p "$run/server"
say "Starting quorvane-server on 127.0.0.1 (database run/server/quorvane-server.db)"
"$server" --listen 127.0.0.1:0 --db "$run/server/quorvane-server.db" >"$run/server/server.log" 2>&1 &
started+=($!)
port=""
for _ in $(seq 200); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$run/server/server.log" | head -n 1)
  [[ -n $port ]] && break
  kill -0 "${started[0]}" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "The server did not start:" >&2
  cat "$run/server/server.log" >&2
  exit 1
fi
export QUORVANE_SERVER=127.0.0.1:$port
echo "Listening on $QUORVANE_SERVER; log in run/server/server.log"

# A fresh sample folder and fresh clients for every run; the server keeps its database.
demo=$run/demo
rm -rf "$demo"
mkdir -p "$demo/sample/photos/2010" "$demo/sample/notes"
printf 'Handed over by Quorvane.\n' >"$demo/sample/README.txt"
printf 'first note\n' >"$demo/sample/notes/one.txt"
: >"$demo/sample/notes/empty.txt"
head -c 300000 /dev/urandom >"$demo/sample/photos/2010/beach.raw"
head -c 40000000 /dev/urandom >"$demo/sample/photos/video.raw"

say "Sharer (data folder run/demo/sharer): sharing run/demo/sample"
id=$(QUORVANE_HOME=$demo/sharer "$cli" share "$demo/sample")
echo "Share identifier: $id"

say "Sharer: serving (log in run/demo/serve.log)"
QUORVANE_HOME=$demo/sharer "$cli" serve >"$demo/serve.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do
  grep -q "Connected to the server" "$demo/serve.log" && break
  sleep 0.1
done

if [[ $gui -eq 1 ]]; then
  say "Starting the desktop client (data folder run/desktop)"
  echo "Paste $id into its Download box to fetch the sample share; close it with Quit in the tray menu."
  QUORVANE_HOME=$run/desktop "$build/src/gui/quorvane" &
  started+=($!)
  wait "${started[-1]}" || true
  exit 0
fi

say "Receiver (data folder run/demo/receiver): downloading $id into run/demo/received"
outcome=0
printf '%s\n' "$id" | QUORVANE_HOME=$demo/receiver "$cli" get - "$demo/received" || outcome=$?

say "Comparing run/demo/received/sample with run/demo/sample"
if [[ $outcome -eq 0 ]] && diff -r "$demo/sample" "$demo/received/sample" >/dev/null; then
  files=$(find "$demo/sample" -type f | wc -l)
  bytes=$(du -sb "$demo/sample" | cut -f1)
  echo "Identical: $files files, $bytes bytes."
  say "Identifier $id: downloaded through the local server, byte for byte the same as its source."
  stop_all
  echo
  echo "Sharer's log (run/demo/serve.log):"
  sed 's/^/  /' "$demo/serve.log"
  exit 0
fi
echo "Identifier $id: the download did not give the same files (get exited with $outcome)." >&2
exit 1
