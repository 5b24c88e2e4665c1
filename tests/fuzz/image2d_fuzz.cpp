// libFuzzer target: the 2D picture loader on arbitrary bytes as a PNG or a
// JPEG (chosen by the first byte), then the out-of-distribution gate and the
// classification path with a model that is never available.

#include <cstddef>
#include <cstdint>
#include <span>

#include "cortexa/imaging/image2d.hpp"
#include "fuzz_files.hpp"

namespace cortexa {
// The fuzz build links no model runtime: every model call fails, which the
// classification turns into its "Unavailable" outcome.
Result<Vision2DOutput> predict_vision_2d_shared(std::span<const float>) { return make_error("no model in the fuzz build"); }
}  // namespace cortexa

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto path = cortexa::fuzz::scratch_file((data[0] & 1) ? "input.jpg" : "input.png");
  cortexa::fuzz::write_bytes(path, data + 1, size - 1);
  const auto image = cortexa::load_2d_image_file(path);
  if (!image) return 0;
  if (image->luma.size() != image->width * image->height) __builtin_trap();
  if (image->rgb && image->rgb->size() != 3 * image->luma.size()) __builtin_trap();
  const auto result = cortexa::classify_2d_slice_array(image->width, image->height,
                                                       image->rgb ? &*image->rgb : nullptr, image->luma, "fuzz", false);
  if (!result.rois.empty()) __builtin_trap();  // no model ran, so no rectangles
  return 0;
}
