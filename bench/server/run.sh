#!/usr/bin/env bash
# Server benchmark: builds quorvane-server (release) and the load program,
# starts the server on loopback with a fresh database, runs every phase once
# and prints the figures (also saved under bench/results/).
#   bench/server/run.sh [IDLE_CONNECTIONS] [SECONDS_PER_PHASE]
set -euo pipefail
cd "$(dirname "$0")/../.."
idle="${1:-10000}"
seconds="${2:-3}"
build="${QRV_BENCH_BUILD:-build-bench}"
results="bench/results"
mkdir -p "$results"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then kill -TERM "$server_pid"; wait "$server_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_BUILD_GUI=OFF -DQRV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target quorvane-server -j2 >/dev/null
g++ -std=c++20 -O2 -Wall -Isrc -o "$work/server_load" bench/server/server_load.cpp src/net/frame_reader.cpp -pthread

# The server raises its own open-file limit to the hard limit; so does the load program.
"$build/src/server/quorvane-server" --listen 127.0.0.1:0 --db "$work/server.db" \
  --max-connections $((idle + 100)) 2>"$work/server.log" &
server_pid=$!
port=""
for _ in $(seq 200); do
  port="$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/server.log" | sed 's/.*://' || true)"
  [[ -n "$port" ]] && break
  sleep 0.05
done
[[ -n "$port" ]] || { cat "$work/server.log" >&2; exit 1; }

out="$results/server-$(date -u +%Y%m%dT%H%M%SZ).txt"
{
  echo "quorvane-server benchmark, $(date -u), $(nproc) cores, $(uname -r)"
  "$work/server_load" --port "$port" --server-pid "$server_pid" --idle "$idle" --seconds "$seconds"
} | tee "$out"
kill -TERM "$server_pid"
wait "$server_pid"
server_pid=""
grep -E "final figures" "$work/server.log" | sed 's/^[^ ]* //' | tee -a "$out"
echo "saved to $out"
