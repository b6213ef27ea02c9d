#!/usr/bin/env bash
# Installs the Debian packages that building and testing Quorvane need.
# Idempotent: prints nothing and installs nothing when everything is present.
#   scripts/install-deps.sh            build + test packages (core, server, cli, gui)
#   scripts/install-deps.sh --bench    adds what the benchmarks use
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libboost-dev
  libsqlite3-dev
  libcli11-dev
  libgtest-dev libgmock-dev
  qt6-base-dev qt6-svg-dev libgl-dev
  xvfb xauth xdotool imagemagick trayer fonts-dejavu-core
  clang libclang-rt-14-dev
  iproute2 procps
)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(libbenchmark-dev hyperfine netcat-openbsd socat rsync magic-wormhole
             magic-wormhole-transit-relay linux-perf valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
if [[ $(id -u) -ne 0 ]]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq -o DPkg::Lock::Timeout=600 >/dev/null
$sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
