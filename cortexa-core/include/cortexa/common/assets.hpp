#pragma once
// Supplied content compiled into the programs (models, calibration, corpus,
// font, reference mesh). Names are repository paths with forward slashes:
// "models/classifier.onnx", "docs/ru/<file>.md", "assets/fonts/<file>.ttf".

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace cortexa {

// The embedded bytes of `name`, or nullopt when nothing of that name is
// embedded. The bytes live for the whole process.
std::optional<std::span<const std::uint8_t>> find_asset(std::string_view name);

// The same bytes viewed as text.
std::optional<std::string_view> find_asset_text(std::string_view name);

// Every embedded name, in ascending byte order.
std::vector<std::string_view> asset_names();

}  // namespace cortexa
