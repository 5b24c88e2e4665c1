#!/usr/bin/env bash
# Rebuilds assets/mesh/reference_brain.json with the core's own surface code.
# Needs a configured build (cmake -S . -B build && cmake --build build).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build}"
tool="$build/reference_mesh_tool"
g++ -std=c++20 -O2 -ffp-contract=off -I"$root/cortexa-core/include" \
  "$root/tools/mesh/reference_mesh_tool.cpp" "$build/cortexa-core/libcortexa-core.a" \
  -lz -lpng -ljpeg -lfreetype -licuuc -ldl -o "$tool"
"$tool" "$root/assets/mesh/reference_brain.json" "${@:2}"
