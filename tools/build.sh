#!/usr/bin/env bash
# Configures and builds one build folder.
#   tools/build.sh release   -> build/release (optimised)
#   tools/build.sh asan      -> build/asan (Debug, AddressSanitizer + UBSan)
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
kind=${1:-release}
jobs=${CORTEXA_JOBS:-$(nproc)}
case "$kind" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DCORTEXA_SANITIZE=ON -DCORTEXA_BUILD_BENCHMARKS=OFF) ;;
  *) echo "usage: tools/build.sh release|asan" >&2; exit 2 ;;
esac
cmake -S "$repo" -B "$repo/build/$kind" "${flags[@]}" >/dev/null
cmake --build "$repo/build/$kind" -j "$jobs"
