#include "cortexa/common/hashing.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "support/test_support.hpp"

namespace cortexa {
namespace {

TEST(SipHash13, IncrementalWritesEqualOneShot) {
  const std::string text = "the quick brown fox jumps over the lazy dog";
  for (std::size_t split = 0; split <= text.size(); ++split) {
    SipHasher13 h(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL);
    h.write(std::string_view(text).substr(0, split));
    h.write(std::string_view(text).substr(split));
    EXPECT_EQ(h.finish(), siphash13(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, text)) << split;
  }
}

// Python hashes bytes with SipHash-1-3; PYTHONHASHSEED=0 makes its key all
// zeros. Python returns the signed value and maps -1 to -2; empty input hashes
// to 0 there by special case, so start at length 1.
TEST(SipHash13, MatchesPythonBytesHashUnderTheZeroKey) {
  if (!test::have_program(test::kPython)) GTEST_SKIP() << "no /usr/bin/python3";
  std::string messages[] = {"a", "abcdefg", "abcdefgh", "abcdefghi", "Рассеянный склероз", std::string(100, 'x')};
  for (const auto& m : messages) {
    SCOPED_TRACE(m);
    std::string hex;
    for (unsigned char c : m) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    auto r = test::run_command("PYTHONHASHSEED=0 " + std::string(test::kPython) +
                               " -c 'import sys; print(hash(bytes.fromhex(sys.argv[1])) & 0xFFFFFFFFFFFFFFFF)' " + hex);
    ASSERT_EQ(r.exit_code, 0);
    const std::uint64_t expected = std::stoull(r.output);
    std::uint64_t ours = siphash13(0, 0, m);
    if (ours == UINT64_MAX) ours = UINT64_MAX - 1;  // Python's -1 -> -2
    EXPECT_EQ(ours, expected);
  }
}

// Fixed values (computed with the Python reference above) so the test still
// guards the implementation where Python is absent.
TEST(SipHash13, KnownValuesUnderTheZeroKey) {
  EXPECT_EQ(siphash13(0, 0, "a"), 0x407448d2b89b1813ULL);
  EXPECT_EQ(siphash13(0, 0, "abcdefgh"), 0x3f7b849c0b8e35eaULL);
}

}  // namespace
}  // namespace cortexa
