#!/usr/bin/env bash
# Installs the Debian packages of the purposes asked for, when they are missing. As root it
# installs them; otherwise it names the command to run and fails.
# Usage: scripts/deps.sh [--print] [PURPOSE...]
#   build    compiler and build tools: all the library needs
#   tests    GoogleTest
#   bench    Google Benchmark and the peers the benchmarks measure against
#   devices  the device modules and the command-line host (and the JACK server their tests run)
#   e2e      the end-to-end checks' independent readers
#   clang    clang with its sanitizer runtimes (for CC=clang CXX=clang++ builds)
#   fuzz     clang with libFuzzer, for the fuzz targets
# No purpose means all of them. --print lists the packages instead of installing them.
set -euo pipefail

packages_for() {
  case "$1" in
    build) echo cmake ninja-build g++ pkg-config ;;
    tests) echo libgtest-dev libgmock-dev ;;
    bench) echo libbenchmark-dev libjack-jackd2-dev jackd2 libboost-dev libsamplerate0-dev libspeexdsp-dev libsoxr-dev ;;
    devices) echo libsndfile1-dev libjack-jackd2-dev jackd2 libcli11-dev ;;
    e2e) echo python3-numpy sox ;;
    clang) echo clang libclang-rt-14-dev ;;
    fuzz) echo clang libclang-rt-14-dev xxd ;;
    *)
      echo "unknown purpose '$1' (build, tests, bench, devices, e2e, clang, fuzz)" >&2
      return 1
      ;;
  esac
}

print=0
if [ "${1:-}" = "--print" ]; then
  print=1
  shift
fi
purposes=("$@")
[ ${#purposes[@]} -eq 0 ] && purposes=(build tests bench devices e2e clang fuzz)

packages=()
for purpose in "${purposes[@]}"; do
  list="$(packages_for "$purpose")"
  for p in $list; do
    case " ${packages[*]:-} " in *" $p "*) ;; *) packages+=("$p") ;; esac
  done
done

if [ "$print" -eq 1 ]; then
  echo "${packages[*]}"
  exit 0
fi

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
