#!/usr/bin/env bash
# From a fresh clone: installs what is missing (a compiler and the build tools, nothing else),
# builds the library in Release and installs it with its headers, CMake package and pkg-config
# file under PREFIX (default: ./install).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
prefix="${PREFIX:-$PWD/install}"
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIV_BUILD_TESTS=OFF -DKIV_BUILD_BENCH=OFF -DKIV_BUILD_TOOLS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build-release -j "${JOBS:-$(nproc)}"
cmake --install build-release
echo "installed into $prefix"
