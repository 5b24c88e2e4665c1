#!/usr/bin/env bash
# Set-up, optimised build, then the main job: a prediction for the sample
# patient shipped in the repository, printed as one line of JSON.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$repo/tools/setup.sh"
bash "$repo/tools/build.sh" release
cd "$repo"
exec build/release/bin/cortexa-cli predict --file samples/patient.json
