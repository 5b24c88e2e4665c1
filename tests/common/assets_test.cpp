#include "cortexa/common/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/test_support.hpp"

namespace cortexa {
namespace {

// Every embedded file is byte for byte the file in the repository, and the
// table is sorted so look-ups can bisect it.
TEST(Assets, EmbeddedBytesEqualTheRepositoryFiles) {
  const auto names = asset_names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (auto name : names) {
    SCOPED_TRACE(std::string(name));
    auto bytes = find_asset(name);
    ASSERT_TRUE(bytes);
    const std::string expected = test::read_file(test::source_dir() / std::string(name));
    ASSERT_EQ(bytes->size(), expected.size());
    EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), reinterpret_cast<const std::uint8_t*>(expected.data())));
    auto text = find_asset_text(name);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->size(), expected.size());
  }
}

TEST(Assets, UnknownNamesAreAbsent) {
  EXPECT_FALSE(find_asset("models/none.onnx"));
  EXPECT_FALSE(find_asset(""));
  EXPECT_FALSE(find_asset_text("docs/ru/"));
}

}  // namespace
}  // namespace cortexa
