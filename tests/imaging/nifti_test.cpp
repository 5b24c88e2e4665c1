// NIfTI-1 reader: byte orders, data types, scaling, offsets, gzip, errors and
// orientation, checked on hand-built files and against nibabel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cortexa/common/text.hpp"
#include "cortexa/imaging/volume.hpp"
#include "imaging/volume_fixtures.hpp"
#include "support/test_support.hpp"

namespace cortexa {
namespace {

using test::NiftiFields;
using test::TempDir;

// The gzip flag acts on the bytes and not on the name, so a test can store compressed content
// under a plain .nii name, or under an upper-case one.
std::filesystem::path write_nifti(const TempDir& dir, const std::string& name, const NiftiFields& f,
                                  bool gzip = false) {
  const auto path = dir / name;
  const auto bytes = test::nifti_bytes(f);
  test::write_file(path, gzip ? test::gzip_bytes(bytes) : bytes);
  return path;
}

// Expected messages and source paths go through the same path_to_text conversion, so the tests
// compare the reader's text without assuming how a path is spelled.
std::string shown(const std::filesystem::path& p) { return path_to_text(p); }

// The last argument of read_f32 and read_i16 selects little-endian when true, the reverse of the
// big flag that encode_values takes. Big-endian 3F 80 00 00 is 1.0f; FF FE is 0xFFFE, or -2, in
// big-endian order and 0xFEFF, or -257, in little-endian order.
TEST(ReadBytes, ByteOrderAndBounds) {
  const std::vector<std::uint8_t> b{0x3F, 0x80, 0x00, 0x00, 0xFF, 0xFE};
  EXPECT_EQ(read_f32(b, 0, false), 1.0f);
  EXPECT_EQ(read_i16(b, 4, false), -2);
  EXPECT_EQ(read_i16(b, 4, true), static_cast<std::int16_t>(0xFEFF));
  // The buffer has 6 bytes. A 4-byte read at 3 and a 2-byte read at 5 both start inside it and
  // would end at 7, so the check has to cover the end of the read; offset 100 starts past the
  // buffer.
  EXPECT_THROW((void)read_f32(b, 3, true), std::out_of_range);
  EXPECT_THROW((void)read_i16(b, 5, true), std::out_of_range);
  EXPECT_THROW((void)read_i16(b, 100, true), std::out_of_range);
}

// Every datatype in both byte orders decodes to the same floats.
TEST(LoadNifti, DatatypesInBothByteOrders) {
  // encode is a plain function pointer, which the capture-less lambdas below convert to. Each case
  // is encoded once per byte order and compared with a single expected list.
  struct Case {
    std::int16_t datatype;
    std::vector<std::uint8_t> (*encode)(bool big);
    std::vector<float> expected;
  };
  // The expected lists hold the float rounding. A float has 24 significant bits, so 16777217
  // becomes 16777216, 16777219 becomes 16777220 and 2147483647 becomes 2147483648. For doubles,
  // 1e300 overflows to infinity and is then stored as 0, while 1e-300 underflows to 0. The
  // subnormal float 1e-40 must survive.
  const Case cases[] = {
      {2, [](bool be) { return test::encode_values<std::uint8_t>({0, 7, 200, 255}, be); }, {0, 7, 200, 255}},
      {256, [](bool be) { return test::encode_values<std::int8_t>({-128, -1, 0, 127}, be); }, {-128, -1, 0, 127}},
      {4, [](bool be) { return test::encode_values<std::int16_t>({-32768, -2, 300, 32767}, be); }, {-32768, -2, 300, 32767}},
      {512, [](bool be) { return test::encode_values<std::uint16_t>({0, 1, 40000, 65535}, be); }, {0, 1, 40000, 65535}},
      {8, [](bool be) { return test::encode_values<std::int32_t>({-16777217, 5, 16777217, 2147483647}, be); },
       {-16777216.0f, 5, 16777216.0f, 2147483648.0f}},
      {768, [](bool be) { return test::encode_values<std::uint32_t>({0, 9, 4294967295u, 16777219u}, be); },
       {0, 9, 4294967296.0f, 16777220.0f}},
      {16, [](bool be) { return test::encode_values<float>({-1.5f, 0.1f, 3e38f, 1e-40f}, be); }, {-1.5f, 0.1f, 3e38f, 1e-40f}},
      {64, [](bool be) { return test::encode_values<double>({0.1, -2.5, 1e300, 1e-300}, be); }, {0.1f, -2.5f, 0.0f, 0.0f}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    for (const bool big : {false, true}) {
      SCOPED_TRACE(testing::Message() << "datatype " << c.datatype << (big ? " big-endian" : " little-endian"));
      NiftiFields f;
      f.big_endian = big;
      // The first entry is the number of dimensions and the sizes follow: 2 x 2 x 1 is the four
      // voxels that each case supplies.
      f.dim = {3, 2, 2, 1, 1, 1, 1, 1};
      f.datatype = c.datatype;
      f.data = c.encode(big);
      const auto loaded = MriVolume::load_nifti(write_nifti(dir, "v.nii", f));
      // A failed load has to end the test here, because the checks below dereference the result.
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      EXPECT_EQ(loaded->data, c.expected);
      EXPECT_EQ(loaded->dims, (VolumeDims{2, 2, 1}));
      EXPECT_FALSE(loaded->from_dicom);
      EXPECT_FALSE(loaded->window_center.has_value());
      EXPECT_FALSE(loaded->window_width.has_value());
    }
  }
}

// Header fields other than the data type: dims, offset, spacing, scaling.
TEST(LoadNifti, HeaderFields) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    NiftiFields fields;
    VolumeDims dims;
    VolumeSpacing spacing;
    std::vector<float> data;
  };
  // Builds a file of float voxels. The datatype is not set, so the default in NiftiFields has to
  // stay the float type for these bytes to decode.
  auto base = [](std::vector<float> values, std::array<std::int16_t, 8> dim) {
    NiftiFields f;
    f.dim = dim;
    f.data = test::encode_values(values);
    return f;
  };
  std::vector<Case> cases;
  // With two dimensions declared, the 9 in the third size slot must be ignored and the depth taken
  // as 1. Using it would ask for 54 voxels where the file has 6.
  cases.push_back({"2D file", base({1, 2, 3, 4, 5, 6}, {2, 3, 2, 9, 1, 1, 1, 1}), {3, 2, 1}, {1, 1, 1}, {1, 2, 3, 4, 5, 6}});
  // 2 x 1 x 2 is four voxels per volume, so the second volume, 5 to 8, must not appear in the
  // result.
  cases.push_back({"4D keeps the first volume", base({1, 2, 3, 4, 5, 6, 7, 8}, {4, 2, 1, 2, 2, 1, 1, 1}), {2, 1, 2}, {1, 1, 1}, {1, 2, 3, 4}});
  {
    auto f = base({9, 8}, {3, 2, 1, 1, 1, 1, 1, 1});
    f.vox_offset = 0;  // voxels start right after the header at 348
    cases.push_back({"vox_offset 0", f, {2, 1, 1}, {1, 1, 1}, {9, 8}});
    // An offset that is not a number must neither fail the load nor move the voxels, so the
    // expected data is the same as for offset 0.
    f.vox_offset = nan;
    cases.push_back({"vox_offset NaN", f, {2, 1, 1}, {1, 1, 1}, {9, 8}});
  }
  {
    auto f = base({9, 8}, {3, 2, 1, 1, 1, 1, 1, 1});
    // Rounding to 401 instead would start the read one byte into the first float and garble both
    // values.
    f.vox_offset = 400.7f;  // truncated to 400
    cases.push_back({"vox_offset 400.7", f, {2, 1, 1}, {1, 1, 1}, {9, 8}});
  }
  {
    auto f = base({1}, {3, 1, 1, 1, 1, 1, 1, 1});
    // Slot 0 is not a spacing; slots 1 to 3 are. Zero, a negative value and NaN are each replaced
    // by 1 on their own axis.
    f.pixdim = {1, 0.0f, -1.2f, nan, 1, 1, 1, 1};
    cases.push_back({"bad pixdims become 1", f, {1, 1, 1}, {1, 1, 1}, {1}});
    // Only the infinite middle value is replaced here; its finite neighbours 0.9375 and 2.5 have
    // to stay as they are.
    f.pixdim = {1, 0.9375f, inf, 2.5f, 1, 1, 1, 1};
    cases.push_back({"good pixdims stay", f, {1, 1, 1}, {0.9375f, 1, 2.5f}, {1}});
  }
  {
    // The same f is edited step by step and each push_back stores a copy of its current state, so
    // a field that is not set again carries over to the next case.
    auto f = base({1, 2}, {3, 2, 1, 1, 1, 1, 1, 1});
    f.scl_slope = 0;
    // A slope of 0 switches off the intercept as well: applying it alone would give 101 and 102
    // instead of 1 and 2.
    f.scl_inter = 100;
    cases.push_back({"slope 0 means no scaling", f, {2, 1, 1}, {1, 1, 1}, {1, 2}});
    f.scl_slope = 2;
    // An unusable intercept counts as 0 while the slope still applies, so 1 and 2 become 2 and 4.
    f.scl_inter = nan;
    cases.push_back({"slope 2, NaN intercept", f, {2, 1, 1}, {1, 1, 1}, {2, 4}});
    f.scl_slope = 0.5f;
    // 1 * 0.5 - 3 is -2.5 and 2 * 0.5 - 3 is -2; both are exact in float, which lets the data be
    // compared with plain equality.
    f.scl_inter = -3;
    cases.push_back({"slope 0.5, intercept -3", f, {2, 1, 1}, {1, 1, 1}, {-2.5f, -2}});
    f.scl_slope = inf;
    f.scl_inter = 7;
    cases.push_back({"infinite slope means no scaling", f, {2, 1, 1}, {1, 1, 1}, {1, 2}});
  }
  {
    auto f = base({nan, inf, -inf, 4, 3e38f}, {3, 5, 1, 1, 1, 1, 1, 1});
    cases.push_back({"non-finite voxels become 0", f, {5, 1, 1}, {1, 1, 1}, {0, 0, 0, 4, 3e38f}});
    // 3e38 is a finite float, but ten times that exceeds the float maximum of about 3.4e38. The
    // finite check therefore has to come after scaling, not only on the stored value.
    f.scl_slope = 10;
    cases.push_back({"scaled overflow becomes 0", f, {5, 1, 1}, {1, 1, 1}, {0, 0, 0, 40, 0}});
  }
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = MriVolume::load_nifti(write_nifti(dir, "h.nii", c.fields));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->dims, c.dims);
    EXPECT_EQ(loaded->spacing, c.spacing);
    EXPECT_EQ(loaded->data, c.data);
  }
}

// The statistics stored in the volume must agree with a fresh computation over its voxels. The
// literal maximum ties this to known data: 4 x 5 x 6 voxels count from 0 to 119. The mixed-case
// name also checks that the extension is matched without regard to case.
TEST(LoadNifti, StatisticsAndSourcePath) {
  TempDir dir;
  const auto path = write_nifti(dir, "Stats.NII", test::ramp_float_volume(4, 5, 6));
  const auto loaded = MriVolume::load_nifti(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const VolumeStats s = compute_volume_stats(loaded->data);
  EXPECT_EQ(loaded->min_value, s.min_value);
  EXPECT_EQ(loaded->max_value, 119.0f);
  EXPECT_EQ(loaded->p1, s.p1);
  EXPECT_EQ(loaded->p99, s.p99);
  EXPECT_EQ(loaded->source_path, shown(path));  // case kept
}

TEST(LoadNifti, GzipHandling) {
  TempDir dir;
  const NiftiFields f = test::ramp_float_volume(3, 2, 2);
  const std::vector<float> ramp{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  {
    SCOPED_TRACE(".nii.gz");
    const auto v = MriVolume::load_nifti(write_nifti(dir, "a.nii.gz", f, true));
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->data, ramp);
  }
  {
    SCOPED_TRACE("gzip content in a .nii file");
    // Compressed content is recognised from the bytes even when the name does not announce it. The
    // reverse does not hold: in the Errors test, plain bytes named .nii.gz are refused.
    const auto v = MriVolume::load_nifti(write_nifti(dir, "b.nii", f, true));
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->data, ramp);
  }
  {
    SCOPED_TRACE("upper-case .NII.GZ");
    const auto v = MriVolume::load_nifti(write_nifti(dir, "C.NII.GZ", f, true));
    ASSERT_TRUE(v.has_value()) << v.error();
  }
  {
    SCOPED_TRACE("two members: only the first is read");
    // The second member is 64 bytes of 0xAB, which are no part of the image. Its presence must
    // neither fail the load nor change the voxels of the first member.
    auto first = test::gzip_bytes(test::nifti_bytes(f));
    const auto second = test::gzip_bytes(std::vector<std::uint8_t>(64, 0xAB));
    first.insert(first.end(), second.begin(), second.end());
    test::write_file(dir / "m.nii.gz", first);
    const auto v = MriVolume::load_nifti(dir / "m.nii.gz");
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->data, ramp);
  }
  {
    SCOPED_TRACE("a member much longer than the voxels is streamed, with the same result");
    NiftiFields big = test::ramp_float_volume(3, 2, 2);
    big.dim = {4, 3, 2, 2, 9000, 1, 1, 1};  // 9000 volumes; only the first is read
    std::vector<float> values(12 * 9000);
    // Each volume repeats 0 to 11. The content is 108000 floats, 432000 bytes, of which the reader
    // needs 48 after the voxel offset.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 12);
    big.data = test::encode_values(values);
    const auto v = MriVolume::load_nifti(write_nifti(dir, "long.nii.gz", big, true));
    ASSERT_TRUE(v.has_value()) << v.error();
    EXPECT_EQ(v->data, ramp);
  }
  {
    SCOPED_TRACE("voxels split across two members fail the truncation check");
    const auto bytes = test::nifti_bytes(f);
    // The whole file is 400 bytes: voxels start at 352 and take 12 * 4 = 48. Cutting at 360 leaves
    // two floats in the first member. Joining the members would give a valid image, so the
    // expected error shows that the reader stops after the first one.
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + 360);
    const std::vector<std::uint8_t> tail(bytes.begin() + 360, bytes.end());
    auto gz = test::gzip_bytes(head);
    const auto gz2 = test::gzip_bytes(tail);
    gz.insert(gz.end(), gz2.begin(), gz2.end());
    test::write_file(dir / "split.nii.gz", gz);
    const auto v = MriVolume::load_nifti(dir / "split.nii.gz");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error(), "Truncated NIfTI-1 voxel data (360 < 400) in " + shown(dir / "split.nii.gz"));
  }
}

TEST(LoadNifti, Errors) {
  TempDir dir;
  // 352 bytes before the voxels plus 8 floats make 384 bytes, the total that the truncation
  // messages below refer to.
  const auto good = test::nifti_bytes(test::ramp_float_volume(2, 2, 2));
  // Overwrites bytes in a copy of the good file. The memcpy has no bounds check, so offset plus
  // length must stay within those 384 bytes.
  auto patched = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
    auto out = good;
    std::memcpy(out.data() + offset, bytes.data(), bytes.size());
    return out;
  };
  // Edits the header fields before the file is built. The voxel bytes stay those of a 2 x 2 x 2
  // volume, so a changed size or offset no longer agrees with the data.
  auto with_fields = [](auto edit) {
    NiftiFields f = test::ramp_float_volume(2, 2, 2);
    edit(f);
    return test::nifti_bytes(f);
  };
  // Half of the stream keeps a valid gzip header, so the failure comes from the missing end and
  // not from the format check that the plain.nii.gz case meets.
  auto gz_truncated = test::gzip_bytes(good);
  gz_truncated.resize(gz_truncated.size() / 2);
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::uint8_t> bytes;
    std::string expected;  // {} stands for the path
  };
  // Header size 540 is 0x0000021C, which reads as 0x1C020000, or 469893120, with its bytes
  // swapped. As a float, 1e12 is 999999995904, and 32 voxel bytes bring the required end to
  // 999999995936. The huge volume has 32767 * 32767 * 2 = 2147352578 voxels but only 32 bytes of
  // data; the expected text shows that the voxel count is judged before the file length.
  const std::vector<Case> cases = {
      {"short file", "short.nii", std::vector<std::uint8_t>(good.begin(), good.begin() + 100),
       "Invalid NIfTI-1 file (size 100 < 348 bytes): {}"},
      {"NIfTI-2 header", "two.nii", with_fields([](NiftiFields& f) { f.sizeof_hdr = 540; }),
       "Unsupported NIfTI header size (LE=540, BE=469893120): {}"},
      {"garbage header size", "junk.nii", patched(0, {1, 2, 3, 4}),
       "Unsupported NIfTI header size (LE=67305985, BE=16909060): {}"},
      {"ndim 1", "nd1.nii", with_fields([](NiftiFields& f) { f.dim[0] = 1; }), "Unsupported NIfTI ndim=1 in {}"},
      {"ndim 8", "nd8.nii", with_fields([](NiftiFields& f) { f.dim[0] = 8; }), "Unsupported NIfTI ndim=8 in {}"},
      {"zero dimension", "dim0.nii", with_fields([](NiftiFields& f) { f.dim[2] = 0; }),
       "Invalid NIfTI dimensions [2, 0, 2] in {}"},
      {"negative dimension", "dimneg.nii", with_fields([](NiftiFields& f) { f.dim[3] = -4; }),
       "Invalid NIfTI dimensions [2, 2, -4] in {}"},
      {"unknown datatype", "dt.nii", with_fields([](NiftiFields& f) { f.datatype = 32; }),
       "Unsupported NIfTI-1 datatype 32 in {}"},
      {"negative datatype", "dtn.nii", with_fields([](NiftiFields& f) { f.datatype = -1; }),
       "Unsupported NIfTI-1 datatype -1 in {}"},
      {"offset overflow", "ovf.nii", with_fields([](NiftiFields& f) { f.vox_offset = 3e38f; }),
       "NIfTI offset + byte size overflow"},
      {"truncated voxels", "trunc.nii", std::vector<std::uint8_t>(good.begin(), good.end() - 5),
       "Truncated NIfTI-1 voxel data (379 < 384) in {}"},
      {"offset beyond the file", "far.nii", with_fields([](NiftiFields& f) { f.vox_offset = 1e12f; }),
       "Truncated NIfTI-1 voxel data (380 < 999999995936) in {}"},
      {"header only", "hdr.nii", std::vector<std::uint8_t>(good.begin(), good.begin() + 348),
       "Truncated NIfTI-1 voxel data (348 < 384) in {}"},
      {"too many voxels", "huge.nii",
       with_fields([](NiftiFields& f) { f.dim = {3, 32767, 32767, 2, 1, 1, 1, 1}; }),
       "Failed to read {}: volume of 2147352578 voxels is too large"},
      {".nii.gz that is not gzip", "plain.nii.gz", good, "Failed to decompress {}: incorrect header check"},
      {"truncated gzip", "cut.nii.gz", gz_truncated, "Failed to decompress {}: unexpected end of compressed data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = dir / c.file;
    test::write_file(path, c.bytes);
    const auto loaded = MriVolume::load_nifti(path);
    ASSERT_FALSE(loaded.has_value());
    std::string expected = c.expected;
    // Puts the path in place of the first {} only, so a message can hold one placeholder. The
    // offset overflow message has none and is compared as it stands.
    if (const auto at = expected.find("{}"); at != std::string::npos) expected = expected.substr(0, at) + shown(path) + expected.substr(at + 2);
    EXPECT_EQ(loaded.error(), expected);
  }
}

// The wording differs by route: a .nii.gz name reports a failure to open, a .nii name a failure to
// read. The endings are the system's own error texts, so these strings depend on the platform.
TEST(LoadNifti, MissingFilesAndFolders) {
  TempDir dir;
  const auto missing_gz = MriVolume::load_nifti(dir / "none.nii.gz");
  ASSERT_FALSE(missing_gz.has_value());
  EXPECT_EQ(missing_gz.error(), "Failed to open " + shown(dir / "none.nii.gz") + ": No such file or directory");
  const auto missing = MriVolume::load_nifti(dir / "none.nii");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Failed to read " + shown(dir / "none.nii") + ": No such file or directory");
  // Linux lets a folder be opened for reading and fails only at the read, so the reader has to
  // report that later error too.
  const auto folder = MriVolume::load_nifti(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Failed to read " + shown(dir.path()) + ": Is a directory");
}

// A compressed file that declares a large volume but holds few bytes fails
// without expanding or allocating the declared size.
TEST(LoadNifti, SmallGzipDeclaringLargeVolumeIsRefusedCheaply) {
  TempDir dir;
  NiftiFields f;
  // These 1048576000 voxels are accepted as a count, so the refusal must come from the length
  // check: 352 + 1048576000 * 4 = 4194304352 bytes needed. No voxel data is set, so the content
  // ends at 352.
  f.dim = {3, 1024, 1024, 1000, 1, 1, 1, 1};  // 4 GiB of float voxels declared
  f.datatype = 16;
  const auto path = write_nifti(dir, "bomb.nii.gz", f, true);
  const auto loaded = MriVolume::load_nifti(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Truncated NIfTI-1 voxel data (352 < 4194304352) in " + shown(path));
}

// A truncated compressed file that declares 1024^3 voxels costs about the
// bytes it holds: the voxel bytes grow with the data and the float volume
// waits until they are complete.
TEST(LoadNifti, TruncatedLargeGzipCostsOnlyTheBytesItHolds) {
  TempDir dir;
  NiftiFields f;
  f.dim = {3, 1024, 1024, 1024, 1, 1, 1, 1};  // 1 GiB of uint8 voxels, 4 GiB as floats
  f.datatype = 2;
  // Only 1.2 million of the 1073741824 declared voxel bytes are present.
  f.data.resize(1200000);
  std::uint32_t rng = 99;
  // Pseudo-random bytes hardly compress, so the gzip stream stays about as long as its input and
  // the resize below really shortens it. Highly regular data would give a short stream that the
  // resize would pad with zeros instead. The fixed seed gives the same file on each run.
  for (auto& b : f.data) b = static_cast<std::uint8_t>((rng = rng * 1664525u + 1013904223u) >> 24);
  auto gz = test::gzip_bytes(test::nifti_bytes(f), 1);
  // Deflate expands by at most about 1032 to 1. 1100000 bytes could therefore still yield about
  // 1.135 billion, just above the 1 GiB declared; a cut below roughly 1.04 million bytes could be
  // refused by the ratio alone and would not exercise the inflating path.
  gz.resize(1100000);  // cut inside the voxels, past the deflate-ratio check
  const auto path = dir / "cut_1024.nii.gz";
  test::write_file(path, gz);
  std::string error;
  const auto growth = test::peak_memory_growth([&] {
    const auto loaded = MriVolume::load_nifti(path);
    // An unexpected success must not be measured as if it were a cheap refusal, so it stops the
    // run.
    if (loaded) std::abort();
  });
  ASSERT_TRUE(growth.has_value());
  // 64 MiB leaves ample room for buffers around the 1.1 MB file, yet is far below the 1 GiB of
  // voxel bytes or the 4 GiB float volume that an early allocation would need.
  EXPECT_LT(*growth, std::size_t{64} << 20) << "peak memory grew by " << *growth << " bytes";
  // The measured callback does not hand out its result, so the message is checked on a second
  // load.
  const auto loaded = MriVolume::load_nifti(path);
  ASSERT_FALSE(loaded.has_value());
  EXPECT_EQ(loaded.error(), "Failed to decompress " + shown(path) + ": unexpected end of compressed data");
}

// Volumes large enough to be converted on several threads and sampled with a
// stride give the voxels that reorient_to_ras gives and the statistics that
// compute_volume_stats gives over them, for every kind of data and layout.
TEST(LoadNifti, LargeVolumesFollowTheSequentialRules) {
  // The three sizes differ, so a mix-up of axes shows in the dimensions and not only in the voxel
  // order.
  const VolumeDims dims{130, 100, 90};  // 1.17 million voxels
  const std::size_t n = dims[0] * dims[1] * dims[2];
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Value i: zero for about 40 % of the voxels, else a value of the type's range.
  auto pattern = [](std::size_t i, std::uint32_t range) -> std::uint32_t {
    // The product is cut to 32 bits and shifted, leaving a 25-bit number. Remainders 0 and 1
    // modulo 5 give zero, the others a value from 1 to range. For i = 1, h is 20737779 with
    // remainder 4, so a range of 255 gives 1 + 4147555 % 255 = 236. No result exceeds 6710887,
    // however large the range is.
    const std::uint32_t h = static_cast<std::uint32_t>(i * 2654435761u) >> 7;
    return (h % 5 < 2) ? 0 : 1 + (h / 5) % range;
  };
  struct Case {
    std::string name;
    std::int16_t datatype;
    std::vector<std::uint8_t> bytes;  // as stored
    std::vector<float> floats;        // the stored values as the reader must convert them
  };
  // Builds the stored bytes and the reference floats from one sample function, whose return type
  // fixes the stored type. The reference is a plain loop: convert to float, scale, then turn
  // non-finite results into 0.
  auto make = [&](const char* name, std::int16_t datatype, auto sample, bool big, float slope = 1, float inter = 0) {
    using T = decltype(sample(std::size_t{0}));
    std::vector<T> values(n);
    Case c{name, datatype, {}, std::vector<float>(n)};
    for (std::size_t i = 0; i < n; ++i) {
      values[i] = sample(i);
      float v = static_cast<float>(values[i]);
      // The identity scaling must be skipped and not computed: -0.0f * 1 + 0 is +0.0f, which would
      // lose the sign that the byte comparison below looks at.
      if (!(slope == 1 && inter == 0)) v = v * slope + inter;
      c.floats[i] = std::isfinite(v) ? v : 0.0f;
    }
    c.bytes = test::encode_values(values, big);
    return c;
  };
  // Keeps the scaling beside the case so that it can be written to the header. It has to equal the
  // slope and intercept passed to make, or the file and its reference floats disagree.
  struct Scaled {
    Case c;
    float slope, inter;
  };
  std::vector<Scaled> cases;
  cases.push_back({make("uint8", 2, [&](std::size_t i) { return std::uint8_t(pattern(i, 255)); }, false), 1, 0});
  // Subtracting 128 turns the frequent zeros into -128, so here the most common stored value is
  // the type's minimum and not 0. The shifted int16 cases do the same with -30000 and -1000.
  cases.push_back({make("int8", 256, [&](std::size_t i) { return std::int8_t(int(pattern(i, 255)) - 128); }, false), 1, 0});
  cases.push_back({make("int16", 4, [&](std::size_t i) { return std::int16_t(int(pattern(i, 60000)) - 30000); }, false), 1, 0});
  cases.push_back({make("uint16", 512, [&](std::size_t i) { return std::uint16_t(pattern(i, 65535)); }, false), 1, 0});
  cases.push_back({make("int16 big-endian", 4, [&](std::size_t i) { return std::int16_t(int(pattern(i, 3000)) - 1000); }, true), 1, 0});
  cases.push_back({make("uint16 scaled", 512, [&](std::size_t i) { return std::uint16_t(pattern(i, 65535)); }, false, 0.5f, -3.0f), 0.5f, -3.0f});
  cases.push_back({make("int16 all zero", 4, [](std::size_t) { return std::int16_t(0); }, false), 1, 0});
  // The values lie between -536870912 and -530160025, beyond what a float holds exactly. Floats in
  // that range are 32 apart, so this case also covers rounding in the conversion.
  cases.push_back({make("int32", 8, [&](std::size_t i) { return std::int32_t(pattern(i, 1u << 30)) - (1 << 29); }, false), 1, 0});
  // Zeros are negative at every third index, and the patterns 7 and 9 become NaN and negative
  // infinity, which must be read as 0. The remaining values are multiples of 0.25 and exact in
  // float.
  cases.push_back({make("float32 with -0, NaN, inf", 16, [&](std::size_t i) {
    const std::uint32_t p = pattern(i, 1000);
    return p == 0 ? (i % 3 == 0 ? -0.0f : 0.0f) : p == 7 ? nan : p == 9 ? -std::numeric_limits<float>::infinity() : 0.25f * float(p);
  }, false), 1, 0});
  cases.push_back({make("float64", 64, [&](std::size_t i) { return double(pattern(i, 5000)) / 3.0; }, false), 1, 0});
  // The float64 expectation: narrowed as the reader narrows.
  for (std::size_t i = 0; i < n; ++i) cases.back().c.floats[i] = static_cast<float>(double(pattern(i, 5000)) / 3.0);

  struct Layout {
    const char* name;
    std::int16_t sform_code;
    std::array<std::array<float, 4>, 3> srow;
  };
  // In the first layout the sform code is 0, so its matrix is not applied. The last one sends file
  // axis 0 to z, axis 1 to reversed x and axis 2 to y, which turns 130 x 100 x 90 into 100 x 90 x
  // 130. All columns have length 1, in line with the unit spacing of the reference grid.
  const Layout layouts[] = {
      {"file order", 0, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}},
      {"x flipped", 1, {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}},
      {"z flipped", 1, {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, 0}}}},
      {"axes permuted and flipped", 1, {{{0, -1, 0, 0}, {0, 0, 1, 0}, {1, 0, 0, 0}}}},
  };
  TempDir dir;
  // The layouts matter for the placement, the datatype for the conversion:
  // three datatypes take every layout, the others the common x flip; two take
  // the compressed path too (whole-member inflate).
  auto wanted = [](const std::string& name, const Layout& layout, bool gzip) {
    // Selection goes by case name, so renaming a case can silently change which layouts it runs
    // with. The rfind call with position 0 tests for a prefix.
    const bool all_layouts = name == "uint8" || name == "int16 big-endian" || name.rfind("float32", 0) == 0;
    const bool x_flip = layout.sform_code == 1 && layout.srow[0][0] < 0;
    // Every oriented layout passes this test and file order does not. With the ten cases above
    // that makes 6 compressed loads next to 19 plain ones.
    if (gzip) return (name == "uint8" || name == "int16 big-endian") && (x_flip || layout.sform_code == 1);
    return all_layouts || x_flip;
  };
  for (const Scaled& sc : cases) {
    for (const Layout& layout : layouts) {
      for (const bool gzip : {false, true}) {
        const Case& c = sc.c;
        if (!wanted(c.name, layout, gzip)) continue;
        SCOPED_TRACE(c.name + ", " + layout.name + (gzip ? ", gzip" : ", plain"));
        NiftiFields f;
        // The header's byte order is taken from the case name. A case encoded big-endian must have
        // "big-endian" in its name, and no other case may.
        f.big_endian = c.name.find("big-endian") != std::string::npos;
        f.dim = {3, std::int16_t(dims[0]), std::int16_t(dims[1]), std::int16_t(dims[2]), 1, 1, 1, 1};
        f.datatype = c.datatype;
        f.scl_slope = sc.slope;
        f.scl_inter = sc.inter;
        f.sform_code = layout.sform_code;
        f.srow = layout.srow;
        f.data = c.bytes;
        const auto path = dir / (gzip ? "big.nii.gz" : "big.nii");
        test::write_file(path, gzip ? test::gzip_bytes(test::nifti_bytes(f), 1) : test::nifti_bytes(f));
        const auto loaded = MriVolume::load_nifti(path);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();

        // The header stores the matrix by rows while reorient_to_ras takes one column per file
        // axis, hence the swapped indices. The fourth entry of each row, the translation, plays no
        // part in the voxel order and is left out.
        OrientationColumns columns{};
        for (std::size_t j = 0; j < 3; ++j)
          for (std::size_t i = 0; i < 3; ++i) columns[j][i] = layout.srow[i][j];
        // The reference starts in file order and is reordered only when the layout has an sform,
        // which mirrors what the reader must do.
        VoxelGrid expected{dims, {1, 1, 1}, c.floats};
        if (layout.sform_code > 0) expected = reorient_to_ras(std::move(expected), columns);
        EXPECT_EQ(loaded->dims, expected.dims);
        // The sizes must match before memcmp runs, because it reads the expected length from both
        // buffers.
        ASSERT_EQ(loaded->data.size(), expected.data.size());
        // Comparing bytes tells -0.0f from 0.0f, which the equality of vectors would treat as the
        // same.
        EXPECT_EQ(0, std::memcmp(loaded->data.data(), expected.data.data(), expected.data.size() * sizeof(float)));
        const VolumeStats s = compute_volume_stats(expected.data);
        for (const auto& [got, want] : {std::pair{loaded->min_value, s.min_value}, std::pair{loaded->max_value, s.max_value},
                                        std::pair{loaded->p1, s.p1}, std::pair{loaded->p99, s.p99}}) {
          EXPECT_EQ(got, want);
          // Equality accepts -0 for 0, so the sign of each statistic is checked separately.
          EXPECT_EQ(std::signbit(got), std::signbit(want));
        }
      }
    }
  }
}

TEST(LoadNifti, Orientation) {
  // A 2x3x1 ramp: file voxel (x, y) holds x + 2y.
  struct Case {
    const char* name;
    std::int16_t qform_code, sform_code;
    std::array<float, 3> quatern;
    float qfac;
    std::array<std::array<float, 4>, 3> srow;
    VolumeDims dims;
    VolumeSpacing spacing;
    std::vector<float> data;
  };
  // The columns have lengths 2, 3 and 4, the same as the pixdim values set below, so the expected
  // spacing does not depend on which of the two it is taken from.
  const std::array<std::array<float, 4>, 3> flip_x_srow{{{-2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}}};
  // World x follows file y and world y follows file x. The output voxel (x, y) is then file voxel
  // (y, x), with value y + 2x, which gives 0, 2, 4 and then 1, 3, 5 on a 3 x 2 grid with spacing
  // 3, 2, 4.
  const std::array<std::array<float, 4>, 3> swap_xy_srow{{{0, 3, 0, 0}, {2, 0, 0, 0}, {0, 0, 4, 0}}};
  // The cases without an sform code still carry a matrix that flips x. If the reader used it
  // regardless of the code, the identity and NaN quaternion cases would no longer keep file order.
  const Case cases[] = {
      {"no orientation keeps file order", 0, 0, {0, 0, 0}, 1, flip_x_srow, {2, 3, 1}, {2, 3, 4}, {0, 1, 2, 3, 4, 5}},
      {"sform flips x", 0, 1, {0, 0, 0}, 1, flip_x_srow, {2, 3, 1}, {2, 3, 4}, {1, 0, 3, 2, 5, 4}},
      {"sform wins over qform", 1, 1, {0, 0, 0}, 1, flip_x_srow, {2, 3, 1}, {2, 3, 4}, {1, 0, 3, 2, 5, 4}},
      {"sform swaps x and y", 0, 2, {0, 0, 0}, 1, swap_xy_srow, {3, 2, 1}, {3, 2, 4}, {0, 2, 4, 1, 3, 5}},
      {"identity qform", 1, 0, {0, 0, 0}, 1, flip_x_srow, {2, 3, 1}, {2, 3, 4}, {0, 1, 2, 3, 4, 5}},
      // quaternion (b, c, d) = (0, 0, 1): 180 degrees about z flips x and y
      {"qform 180 about z", 1, 0, {0, 0, 1}, 1, flip_x_srow, {2, 3, 1}, {2, 3, 4}, {5, 4, 3, 2, 1, 0}},
      // qfac -1 flips the z axis, which has one slice here: no visible change
      {"qform with qfac -1", 2, 0, {0, 0, 0}, -1, flip_x_srow, {2, 3, 1}, {2, 3, 4}, {0, 1, 2, 3, 4, 5}},
      {"qform with NaN quaternion", 1, 0, {std::numeric_limits<float>::quiet_NaN(), 0, 1}, 1, flip_x_srow,
       {2, 3, 1}, {2, 3, 4}, {0, 1, 2, 3, 4, 5}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NiftiFields f;
    f.dim = {3, 2, 3, 1, 1, 1, 1, 1};
    // Slot 0 holds qfac, the sign of the third axis in a qform; the voxel sizes start at slot 1.
    f.pixdim = {c.qfac, 2, 3, 4, 1, 1, 1, 1};
    f.qform_code = c.qform_code;
    f.sform_code = c.sform_code;
    f.quatern = c.quatern;
    f.srow = c.srow;
    f.data = test::encode_values<float>({0, 1, 2, 3, 4, 5});
    const auto loaded = MriVolume::load_nifti(write_nifti(dir, "o.nii", f));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->dims, c.dims);
    EXPECT_EQ(loaded->spacing, c.spacing);
    EXPECT_EQ(loaded->data, c.data);
  }
}

// ---------------------------------------------------------------------------
// nibabel as the independent reader.

const char* kNibabelDump = R"(
import sys, numpy as np, nibabel as nib
img = nib.load(sys.argv[1])
h = img.header
oriented = int(h['qform_code']) > 0 or int(h['sform_code']) > 0
if oriented:
    img = nib.as_closest_canonical(img)
data = np.asanyarray(img.dataobj).astype(np.float64)
if data.ndim > 3:
    data = data[..., 0] if data.ndim == 4 else data.reshape(data.shape[:3] + (-1,))[..., 0]
while data.ndim < 3:
    data = data[..., np.newaxis]
zooms = list(img.header.get_zooms()[:3]) + [1.0] * 3
data = np.where(np.isfinite(data), data, 0.0)
with open(sys.argv[2], 'wb') as out:
    out.write(np.asarray(list(data.shape[:3]), '<i8').tobytes())
    out.write(np.asarray(zooms[:3], '<f8').tobytes())
    out.write(np.asfortranarray(data).ravel(order='F').astype('<f8').tobytes())
)";

// Voxels as the Python script writes them, with x running fastest. They stay double so that the
// comparison is not blurred by a second rounding to float.
struct NibabelView {
  VolumeDims dims{};
  std::array<double, 3> zooms{};
  std::vector<double> data;
};

// Runs the script on the file and parses its binary output: three 64-bit sizes, three doubles for
// the zooms, then one double per voxel. A 2 x 3 x 1 image gives 24 + 24 + 48 = 96 bytes. The
// fields are little-endian and copied directly, so the host has to be little-endian too.
std::optional<NibabelView> nibabel_view(const std::filesystem::path& file, const TempDir& dir) {
  const auto script = dir / "dump.py";
  const auto out = dir / "dump.bin";
  test::write_file(script, std::string(kNibabelDump));
  const auto r = test::run_command(std::string(test::kPython) + " " + test::shell_quote(script.string()) + " " +
                                   test::shell_quote(file.string()) + " " + test::shell_quote(out.string()));
  // The output name is the same for each call in a folder, so after a failed run a file from an
  // earlier call may still be there. The exit code is checked before anything is read.
  if (r.exit_code != 0) return std::nullopt;
  const std::string bytes = test::read_file(out);
  NibabelView v;
  std::int64_t shape[3];
  std::memcpy(shape, bytes.data(), 24);
  std::memcpy(v.zooms.data(), bytes.data() + 24, 24);
  for (int i = 0; i < 3; ++i) v.dims[i] = static_cast<std::size_t>(shape[i]);
  v.data.resize((bytes.size() - 48) / 8);
  std::memcpy(v.data.data(), bytes.data() + 48, v.data.size() * 8);
  return v;
}

// A fatal assertion returns only from this helper. Callers that loop over files therefore go on to
// the next file after a failure.
void expect_matches_nibabel(const std::filesystem::path& file, const TempDir& dir) {
  const auto ours = MriVolume::load_nifti(file);
  ASSERT_TRUE(ours.has_value()) << ours.error();
  const auto theirs = nibabel_view(file, dir);
  ASSERT_TRUE(theirs.has_value()) << "nibabel could not read " << file;
  ASSERT_EQ(ours->dims, theirs->dims);
  for (int i = 0; i < 3; ++i) {
    // nibabel keeps invalid zooms; ours are sanitised to 1.0.
    const double z = theirs->zooms[i] > 0 && std::isfinite(theirs->zooms[i]) ? theirs->zooms[i] : 1.0;
    EXPECT_FLOAT_EQ(ours->spacing[i], static_cast<float>(z)) << "axis " << i;
  }
  ASSERT_EQ(ours->data.size(), theirs->data.size());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < ours->data.size(); ++i) {
    const double expected = theirs->data[i];
    // The allowance is relative above magnitude 1 and absolute below it: 0.0005 for a value of
    // 500, 0.000001 for 0.2. It absorbs the difference between our floats and nibabel's doubles.
    const double tolerance = 1e-6 * std::max(1.0, std::fabs(expected));
    // The counter rises only for voxels outside the tolerance. The first five are reported one by
    // one and the rest only counted, so a wrong orientation does not flood the log.
    if (std::fabs(ours->data[i] - expected) > tolerance && mismatches++ < 5) {
      ADD_FAILURE() << "voxel " << i << ": ours " << ours->data[i] << ", nibabel " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

bool have_nibabel() {
  // Tries a real import in the interpreter that the dump script will use, and drops the error
  // output so that a missing module leads to a quiet skip.
  return test::run_command(std::string(test::kPython) + " -c 'import nibabel' 2>/dev/null").exit_code == 0;
}

const std::filesystem::path kNibabelData = "/usr/lib/python3/dist-packages/nibabel/tests/data";

TEST(LoadNiftiVersusNibabel, ShippedSampleFiles) {
  if (!have_nibabel()) GTEST_SKIP() << "python3-nibabel is not installed";
  TempDir dir;
  // big-endian int16 and float32, 4D, compressed, sform-only
  for (const char* name : {"anatomical.nii", "reoriented_anat_moved.nii", "resampled_anat_moved.nii",
                           "functional.nii", "example4d.nii.gz", "standard.nii.gz"}) {
    SCOPED_TRACE(name);
    expect_matches_nibabel(kNibabelData / name, dir);
  }
}

TEST(LoadNiftiVersusNibabel, ShippedFilesThatAreRefused) {
  // nibabel itself is not run here, only its sample files are needed, so the guard looks for the
  // folder and not for the module.
  if (!std::filesystem::exists(kNibabelData)) GTEST_SKIP() << "python3-nibabel is not installed";
  struct Case {
    const char* name;
    std::string expected;
  };
  // Each text is a prefix to which the full path is added below. The compressed NIfTI-2 file must
  // give the same message as the bare header, so the size check has to work on the inflated bytes.
  const Case cases[] = {
      {"example_nifti2.nii.gz", "Unsupported NIfTI header size (LE=540, BE=469893120): "},
      {"nifti2.hdr", "Unsupported NIfTI header size (LE=540, BE=469893120): "},
      // a header of a .hdr/.img pair: the voxels live in another file
      {"nifti1.hdr", "Truncated NIfTI-1 voxel data (352 < 1805606) in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = kNibabelData / c.name;
    const auto loaded = MriVolume::load_nifti(path);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.expected + shown(path));
  }
}

// Files written by nibabel itself: scaling, data types, orientations.
TEST(LoadNiftiVersusNibabel, FilesWrittenByNibabel) {
  if (!have_nibabel()) GTEST_SKIP() << "python3-nibabel is not installed";
  TempDir dir;
  // The script takes the output folder as its argument and uses a seeded generator, so the voxel
  // values can be reproduced. The file with both codes 0 stays in file order on both sides,
  // because the dump script reorients only when a code is positive.
  const char* kWriter = R"(
import sys, numpy as np, nibabel as nib
out = sys.argv[1]
rng = np.random.default_rng(7)
def save(name, data, affine, qcode=1, scode=1, slope=None, inter=None, dtype=None):
    img = nib.Nifti1Image(data, affine)
    if dtype is not None:
        img.set_data_dtype(dtype)
    img.header.set_qform(affine, qcode)
    img.header.set_sform(affine, scode)
    if slope is not None:
        img.header.set_slope_inter(slope, inter)
    nib.save(img, out + '/' + name)
ras = np.diag([0.9, 1.1, 2.5, 1.0])
las = np.diag([-1.0, 1.0, 1.5, 1.0])
perm = np.array([[0, 0, -2.0, 0], [1.0, 0, 0, 0], [0, 1.2, 0, 0], [0, 0, 0, 1]])
vol = rng.normal(100, 40, (7, 6, 5)).astype(np.float32)
save('float_ras.nii', vol, ras)
save('float_las.nii.gz', vol, las)
save('float_perm.nii', vol, perm)
save('sform_only.nii', vol, perm, qcode=0, scode=2)
save('qform_only.nii', vol, perm, qcode=1, scode=0)
save('unoriented.nii', vol, las, qcode=0, scode=0)
# an oblique acquisition (25 degrees about z, 10 about x, x flipped): snapped
# to the nearest axes
a, b = np.radians(25), np.radians(10)
rz = np.array([[np.cos(a), -np.sin(a), 0], [np.sin(a), np.cos(a), 0], [0, 0, 1]])
rx = np.array([[1, 0, 0], [0, np.cos(b), -np.sin(b)], [0, np.sin(b), np.cos(b)]])
oblique = np.eye(4)
oblique[:3, :3] = rz @ rx @ np.diag([-1.0, 1.2, 2.0])
save('oblique_sform.nii', vol, oblique, qcode=0, scode=1)
save('oblique_qform.nii', vol, oblique, qcode=1, scode=0)
ints = rng.integers(-300, 300, (5, 4, 3)).astype(np.int16)
save('int16_scaled.nii', ints, las, slope=0.25, inter=-7.5)
save('uint8.nii.gz', rng.integers(0, 255, (4, 4, 4)).astype(np.uint8), ras)
save('float64_4d.nii', rng.normal(0, 1, (3, 4, 5, 2)), perm)
nan_vol = vol.copy(); nan_vol[1, 2, 3] = np.nan
save('with_nan.nii', nan_vol, ras)
big = nib.Nifti1Image(vol, ras, nib.Nifti1Header(endianness='>'))
big.header.set_slope_inter(3.0, 1.0)
nib.save(big, out + '/big_endian.nii')
)";
  test::write_file(dir / "writer.py", std::string(kWriter));
  const auto r = test::run_command(std::string(test::kPython) + " " + test::shell_quote((dir / "writer.py").string()) +
                                   " " + test::shell_quote(dir.path().string()));
  // Without this stop, a failed writer would show up as a series of misleading load errors.
  ASSERT_EQ(r.exit_code, 0);
  // This list has to be kept in step with the names saved by the script; a file added only there
  // would not be compared.
  for (const char* name : {"float_ras.nii", "float_las.nii.gz", "float_perm.nii", "sform_only.nii", "qform_only.nii",
                           "unoriented.nii", "oblique_sform.nii", "oblique_qform.nii", "int16_scaled.nii", "uint8.nii.gz", "float64_4d.nii", "with_nan.nii",
                           "big_endian.nii"}) {
    SCOPED_TRACE(name);
    expect_matches_nibabel(dir / name, dir);
  }
}

// Files written by our own fixture, read by nibabel (the fixture could be
// wrong in the same way as the reader; nibabel is the arbiter).
TEST(LoadNiftiVersusNibabel, FixtureFiles) {
  if (!have_nibabel()) GTEST_SKIP() << "python3-nibabel is not installed";
  TempDir dir;
  NiftiFields f = test::ramp_float_volume(4, 3, 2);
  // The -1 in slot 0 is qfac and reverses the third axis after the rotation, so the quaternion
  // path is tested together with the flip.
  f.pixdim = {-1, 1.5f, 2, 3, 1, 1, 1, 1};
  f.qform_code = 1;
  f.quatern = {0, 0.70710678f, 0};  // 90 degrees about y
  // The header order set here and the true passed to encode_values below must agree, since the
  // fixture receives the voxels already encoded.
  f.big_endian = true;
  f.data = test::encode_values<float>([] {
    std::vector<float> v(24);
    // Squares from 0 to 529 are all different and exact in float, so any misplaced voxel shows.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i * i);
    return v;
  }(), true);
  expect_matches_nibabel(write_nifti(dir, "q.nii", f), dir);
  f.qform_code = 0;
  f.sform_code = 1;
  // The matrix gives the same axes as the quaternion with its flip: file x runs along negative z
  // and file z along negative x. The column lengths 1.5, 2 and 3 repeat the pixdim values. The
  // second file thus tests the sform path, now compressed, on the same geometry.
  f.srow = {{{0, 0, -3, 1}, {0, 2, 0, 2}, {-1.5f, 0, 0, 3}}};
  expect_matches_nibabel(write_nifti(dir, "s.nii.gz", f, true), dir);
}

}  // namespace
}  // namespace cortexa
