#include "cortexa/common/assets.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "support/test_support.hpp"

namespace cortexa {
namespace {

// Every embedded file is byte for byte the file in the repository, and the
// table is sorted so look-ups can bisect it. A "<name>.zlib" entry is the
// build-time zlib stream of the embedded <name>: it inflates to those bytes.
TEST(Assets, EmbeddedBytesEqualTheRepositoryFiles) {
  const auto names = asset_names();
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (auto name : names) {
    SCOPED_TRACE(std::string(name));
    auto bytes = find_asset(name);
    ASSERT_TRUE(bytes);
    constexpr std::string_view kDeflated = ".zlib";
    if (name.ends_with(kDeflated)) {
      auto original = find_asset(name.substr(0, name.size() - kDeflated.size()));
      ASSERT_TRUE(original) << "a deflated copy without its original";
      std::vector<std::uint8_t> inflated(original->size() + 1);
      uLongf inflated_size = static_cast<uLongf>(inflated.size());
      ASSERT_EQ(uncompress(inflated.data(), &inflated_size, bytes->data(), static_cast<uLong>(bytes->size())), Z_OK);
      ASSERT_EQ(inflated_size, original->size());
      EXPECT_TRUE(std::equal(original->begin(), original->end(), inflated.begin()));
      continue;
    }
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
