#!/usr/bin/env bash
# Builds the NIfTI, DICOM and 2D picture fuzz targets with clang 16 (libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer), runs each for
# CORTEXA_FUZZ_SECONDS (default 60) seconds, then replays the seed corpus and
# every regression file. A crash leaves its input in the build folder
# (crash-*); copy it to tests/fuzz/regressions/<target>/ once fixed.
# Usage: tools/fuzz.sh [seconds]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-${CORTEXA_FUZZ_SECONDS:-60}}
out=${CORTEXA_FUZZ_BUILD:-$repo/build/fuzz}
cxx=${CORTEXA_FUZZ_CXX:-clang++-16}
mkdir -p "$out"

# Debian's clang 14 cannot compile g++ 12's <ranges>; clang 16 can.
if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "fuzz: $cxx not found (Debian packages clang-16 and libclang-rt-16-dev)" >&2
  exit 1
fi

flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -ffp-contract=off
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$repo/cortexa-core/include" -I"$repo/tests/fuzz")
common=("$repo/cortexa-core/src/imaging/nifti.cpp"
        "$repo/cortexa-core/src/imaging/dicom.cpp"
        "$repo/cortexa-core/src/imaging/orientation.cpp"
        "$repo/cortexa-core/src/common/text.cpp"
        "$repo/cortexa-core/src/common/numbers.cpp")
libs=(-lz -ldeflate -licuuc)

status=0
for target in nifti dicom image2d; do
  binary="$out/${target}_fuzz"
  echo "fuzz: building $target"
  # Sources and libraries a target needs beyond the readers above.
  extra=()
  case $target in
    image2d) extra=("$repo/cortexa-core/src/imaging/image2d.cpp" "$repo/cortexa-core/src/imaging/data_folders.cpp"
                    "$repo/cortexa-core/src/common/paths.cpp" -lpng -ljpeg) ;;
  esac
  "$cxx" "${flags[@]}" "$repo/tests/fuzz/${target}_fuzz.cpp" "${common[@]}" "${extra[@]}" "${libs[@]}" -o "$binary"

  seeds="$repo/tests/fuzz/corpus/$target"
  regressions="$repo/tests/fuzz/regressions/$target"
  work="$out/corpus-$target"
  mkdir -p "$work"
  # Inputs larger than the reader's header plus a few voxels add nothing.
  limits=(-max_len=4096 -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$out/$target-")
  # A picture decode must stay within a small multiple of its pixels and
  # finish quickly: a few bytes that cost more are a finding.
  if [ "$target" = image2d ]; then
    limits=(-max_len=4096 -rss_limit_mb=1024 -timeout=5 -artifact_prefix="$out/$target-")
  fi

  echo "fuzz: running $target for ${seconds}s"
  if ! "$binary" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 "$work" "$seeds"; then
    echo "fuzz: $target found a failing input (see $out/$target-*)" >&2
    status=1
  fi

  echo "fuzz: replaying the $target corpus and regressions"
  replay=("$seeds"/*)
  if [ -d "$regressions" ]; then
    shopt -s nullglob
    replay+=("$regressions"/*)
    shopt -u nullglob
  fi
  if ! "$binary" "${limits[@]}" "${replay[@]}"; then
    echo "fuzz: replay of $target failed" >&2
    status=1
  fi
done
exit $status
