#!/usr/bin/env bash
# Installs the Debian packages the build, tests and benchmarks need, when they are missing.
# As root it installs them; otherwise it names the command to run and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # the device modules and the host
  libsndfile1-dev libcli11-dev
  # peers the benchmarks measure against
  libjack-jackd2-dev libboost-dev libsamplerate0-dev libspeexdsp-dev libsoxr-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
