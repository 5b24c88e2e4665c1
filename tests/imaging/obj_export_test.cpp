// OBJ text and file writing.

#include "cortexa/imaging/obj_export.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <limits>

#include "support/test_support.hpp"

namespace cortexa {
namespace {

// Checks the text built for a mesh and the file written from it. Text cases compare whole strings,
// so a change in spacing, precision or line order fails. Faces go in with 0-based indices and come
// out 1-based, each corner using one number for both its vertex and its normal.
TEST(ObjExport, Lines) {
  struct Case {
    const char* name;
    std::vector<Vec3f> vertices;
    std::vector<Vec3f> normals;
    std::vector<MeshFace> faces;
    const char* title;
    const char* text;
  };
  // The nearest float to 0.00015 lies just above it, giving 0.0002, while the one for 0.00005 lies
  // just below, giving 0.0000. The minus sign survives on a value that rounds to zero.
  const Case cases[] = {
      {"empty mesh", {}, {}, {}, "x", "# Cortexa 3D Brain Reconstruction (x)\no Brain_Cortex\ns 1\n"},
      {"fixed point with four decimals",
       {{0.5f, -0.875f, 0.0f}, {-0.0004f, 0.0f, -0.0f}, {12345678.0f, 1e-7f, -0.00005f}},
       {{0.0f, 0.0f, 1.0f}, {0.6f, 0.8f, 0.0f}, {0.00015f, 0.99999f, -1.0f}},
       {{0, 1, 2}},
       "C:\\data\\p1.nii.gz",
       "# Cortexa 3D Brain Reconstruction (C:\\data\\p1.nii.gz)\no Brain_Cortex\n"
       "v 0.5000 -0.8750 0.0000\nv -0.0004 0.0000 -0.0000\nv 12345678.0000 0.0000 -0.0000\n"
       "vn 0.0000 0.0000 1.0000\nvn 0.6000 0.8000 0.0000\nvn 0.0002 1.0000 -1.0000\n"
       "s 1\nf 1//1 2//2 3//3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(obj_mesh_text(c.vertices, c.normals, c.faces, c.title), c.text);
  }
}

TEST(ObjExport, WritesFilesAndSwallowsFailures) {
  test::TempDir dir;
  // Two triangles over four vertices, into a folder that does not exist yet.
  const std::vector<Vec3f> v{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // One normal per vertex, because a corner such as 3//3 indexes both lists alike.
  const std::vector<Vec3f> n(4, Vec3f{0, 0, 1});
  const std::vector<MeshFace> f{{0, 1, 2}, {2, 1, 3}};
  const auto path = dir / "cache" / "brain_3d" / "brain_2d_reference.obj";
  write_obj_mesh(path, v, n, f, "2D Reference");
  const std::string text = test::read_file(path);
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(text.rfind("# Cortexa 3D Brain Reconstruction (2D Reference)\no Brain_Cortex\nv ", 0), 0u);
  // Two header lines, four v, four vn, the s line and two f lines: 13 in all.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 4 + 4 + 1 + 2);
  // Face {2, 1, 3} with 1 added to each index; corner order is kept.
  EXPECT_NE(text.find("\nf 3//3 2//2 4//4\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Rewriting replaces the whole content.
  write_obj_mesh(path, {}, {}, {}, "2D Reference");
  EXPECT_EQ(test::read_file(path), "# Cortexa 3D Brain Reconstruction (2D Reference)\no Brain_Cortex\ns 1\n");

  // A read-only folder: no file, no error.
  if (geteuid() != 0) {
    // Root ignores permission bits, so the lock would not hold for it.
    const auto locked = dir / "locked";
    std::filesystem::create_directory(locked);
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // The first write needs a new folder inside the locked one, the second only a new file. An
    // exception from either would fail the test.
    write_obj_mesh(locked / "sub" / "x.obj", v, n, f, "t");
    write_obj_mesh(locked / "x.obj", v, n, f, "t");
    EXPECT_FALSE(std::filesystem::exists(locked / "x.obj"));
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  }
}

}  // namespace
}  // namespace cortexa
