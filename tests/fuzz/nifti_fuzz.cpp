// libFuzzer target: the NIfTI-1 reader on arbitrary bytes, as a plain ".nii"
// or as a ".nii.gz" (chosen by the first byte).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cortexa/imaging/volume.hpp"
#include "fuzz_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool gz = (data[0] & 1) != 0;
  const auto path = cortexa::fuzz::scratch_file(gz ? "input.nii.gz" : "input.nii");
  cortexa::fuzz::write_bytes(path, data + 1, size - 1);
  const auto volume = cortexa::MriVolume::load_nifti(path);
  if (volume) {
    // Touch every voxel: the vector must hold exactly nx*ny*nz values.
    const auto& v = *volume;
    float sum = 0;
    for (const float x : v.data) sum += x;
    if (v.data.size() != v.dims[0] * v.dims[1] * v.dims[2]) __builtin_trap();
    (void)sum;
  }
  return 0;
}
