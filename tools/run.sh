#!/usr/bin/env bash
# Set-up, an optimised build of the console program alone, then the main job:
# a prediction for the sample patient shipped in the repository, printed as
# one line of JSON, the last line on standard output. Set-up and build write
# to build/run.log; a failed stage prints the end of that log.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${CORTEXA_JOBS:-$(nproc)}
mkdir -p "$repo/build"
log="$repo/build/run.log"
: >"$log"

stage() {
  local name=$1
  shift
  echo "run.sh: $name"
  if ! "$@" >>"$log" 2>&1 </dev/null; then
    echo "run.sh: $name failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

stage "set-up (tools/setup.sh)" bash "$repo/tools/setup.sh"
stage "configure (build/release)" cmake -S "$repo" -B "$repo/build/release" -DCMAKE_BUILD_TYPE=Release
# The program and the runtime library copied beside it; no tests.
stage "build cortexa-cli" cmake --build "$repo/build/release" --target cortexa-cli cortexa-runtime -j "$jobs"
cd "$repo"
exec build/release/bin/cortexa-cli predict --file samples/patient.json
