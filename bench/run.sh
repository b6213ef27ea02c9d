#!/usr/bin/env bash
# Transfer benchmark: Quorvane (server, a `serve` client, a `get` client) against
# the page cache, tar|nc, tar|socat and an rsync daemon, all on 127.0.0.1 inside a
# network namespace that holds only the loopback interface. Prints one table and
# writes it as Markdown and CSV under bench/results/transfer-<time>/; the data is
# made once under bench/results/data/ and reused.
#   bench/run.sh [--size-mib N] [--files N] [--runs N] [--no-latency] [--no-profile] [--no-relay] [--window N]
#                [--with-server-bench] [--no-netns]
# Defaults: a 1024 MiB file, 10,000 files of 4 KiB in 100 folders, 3 runs each.
# QRV_BENCH_BUILD picks the build folder (default build-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

args=()
netns=1
server_bench=0
for a in "$@"; do
  case "$a" in
    --no-netns) netns=0 ;;
    --with-server-bench) server_bench=1 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) args+=("$a") ;;
  esac
done

if [[ "${QRV_BENCH_NETNS:-}" != "1" ]]; then
  missing=()
  for tool in nc socat rsync perf /usr/bin/time python3; do command -v "$tool" >/dev/null || missing+=("$tool"); done
  if ((${#missing[@]})); then
    echo "missing: ${missing[*]}; installing the benchmark packages" >&2
    scripts/install-deps.sh --bench
  fi
  build="${QRV_BENCH_BUILD:-build-bench}"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQRV_BUILD_GUI=OFF -DQRV_BUILD_TESTS=OFF >/dev/null
  jobs=1
  if awk '{exit !($1 < 3)}' /proc/loadavg; then jobs=2; fi
  cmake --build "$build" --target quorvane-server quorvane-cli -j"$jobs"
  export QRV_BENCH_BIN="$PWD/$build/src"
  export QRV_BENCH_LOAD="$(cut -d' ' -f1-3 /proc/loadavg)"
  if ((server_bench)); then QRV_BENCH_BUILD="$build" bench/server/run.sh; fi
  if ((netns)); then
    # A namespace of our own: only lo, so that every tool can reach nothing but 127.0.0.1.
    if unshare --net true 2>/dev/null; then
      exec unshare --net env QRV_BENCH_NETNS=1 "$0" "${args[@]}"
    fi
    echo "note: unshare --net is not permitted here; running in the machine's own network namespace" >&2
  fi
fi

if [[ "${QRV_BENCH_NETNS:-}" == "1" ]]; then
  ip link set lo up
fi

server="$(find "$QRV_BENCH_BIN" -maxdepth 3 -name quorvane-server -type f -perm -u+x | head -1)"
cli="$(find "$QRV_BENCH_BIN" -maxdepth 3 -name quorvane-cli -type f -perm -u+x | head -1)"
tmpbin="$(mktemp -d)"
trap 'rm -rf "$tmpbin"' EXIT
ln -s "$server" "$tmpbin/quorvane-server"
ln -s "$cli" "$tmpbin/quorvane-cli"
python3 bench/transfer/transfer_bench.py --bin "$tmpbin" --results bench/results "${args[@]}"
