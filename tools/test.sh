#!/usr/bin/env bash
# Set-up, optimised build, then every test.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$repo/tools/setup.sh"
bash "$repo/tools/build.sh" release
ctest --test-dir "$repo/build/release" --output-on-failure -j "${CORTEXA_JOBS:-$(nproc)}"
