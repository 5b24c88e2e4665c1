// libFuzzer target: the DICOM slice parser on arbitrary bytes, and the series
// loader on a folder of two slices cut from the same input.

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "cortexa/imaging/dicom.hpp"
#include "cortexa/imaging/volume.hpp"
#include "fuzz_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto folder = cortexa::fuzz::scratch_folder("series");
  const auto first = folder / "a.dcm";
  const auto second = folder / "b.dcm";
  // Byte 0 picks where the input is cut: the first file is the whole input,
  // the second a truncated copy of it.
  const std::size_t cut = 2 + (static_cast<std::size_t>(data[0]) * (size - 2)) / 255;
  cortexa::fuzz::write_bytes(first, data + 1, size - 1);
  cortexa::fuzz::write_bytes(second, data + 1, cut > size ? size - 1 : cut - 1);
  (void)cortexa::parse_dicom_slice(first);
  const auto volume = cortexa::MriVolume::load_dicom(folder);
  if (volume && volume->data.size() != volume->dims[0] * volume->dims[1] * volume->dims[2]) __builtin_trap();
  return 0;
}
