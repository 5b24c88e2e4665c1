// The 3D brain tab's decisions and texts without a window: layout, the
// automatic reconstruction rule, the OBJ export and the lesion texts.

#include "app/brain_tab.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/test_support.hpp"

namespace cortexa::gui {
namespace {

namespace fs = std::filesystem;

// The two columns are 12 apart: at a width of 700 the side panel takes 0.32 * 700 = 224 and the
// view gets 700 - 224 - 12 = 464. At 1320 the panel is held at 340, leaving 968. At 350 the
// remainder would be 226, so the floor of 300 applies and the two columns together are wider than
// the tab.
TEST(BrainTabLayout, SidePanelAndViewSizes) {
  struct Case {
    float w, h;
    float side, view_w, view_h;
  } cases[] = {
      {700, 600, 224, 464, 600},    // 0.32 W
      {1320, 800, 340, 968, 800},   // side capped at 340
      {350, 300, 112, 300, 480},    // narrow: the view keeps 300, the height 480
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const BrainTabLayout l = brain_tab_layout(c.w, c.h);
    EXPECT_FLOAT_EQ(l.side_width, c.side);
    EXPECT_FLOAT_EQ(l.view_width, c.view_w);
    EXPECT_FLOAT_EQ(l.view_height, c.view_h);
  }
}

// The last argument is the path of the latest request, and it is what stops a failed study from
// being rebuilt on every frame. Patient-10 after Patient-1 needs a new build, so the paths must be
// compared whole and not by prefix. A path made of blanks counts as no path.
TEST(BrainTabBuild, AutomaticRequestOncePerStudyPath) {
  const char* none = "";
  struct Case {
    const char* name;
    bool has_model, busy;
    const char* path;
    const char* last;
    bool wanted;
  } cases[] = {
      {"first frame with a study", false, false, "data/archive/Patient-1", none, true},
      {"after that study failed", false, false, "data/archive/Patient-1", "data/archive/Patient-1", false},
      {"a new study after a failure", false, false, "data/archive/Patient-10", "data/archive/Patient-1", true},
      {"a model is shown", true, false, "data/archive/Patient-1", none, false},
      {"a build is running", false, true, "data/archive/Patient-1", none, false},
      {"empty path", false, false, "", none, false},
      {"blank path", false, false, " \t ", none, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wants_automatic_build(c.has_model, c.busy, c.path, c.last), c.wanted);
  }
}

// The suggestion is the last path component. A path that ends in a slash, or an empty one, has no
// such component and gets the default name.
TEST(BrainTabExport, SuggestedName) {
  EXPECT_EQ(suggested_obj_name("/cache/brain_3d/brain_3d_model.obj"), "brain_3d_model.obj");
  EXPECT_EQ(suggested_obj_name("/cache/brain_3d/Patient-1.obj"), "Patient-1.obj");
  EXPECT_EQ(suggested_obj_name("/cache/brain_3d/"), "brain_3d_model.obj");
  EXPECT_EQ(suggested_obj_name(""), "brain_3d_model.obj");
}

class BrainTabExportCopy : public ::testing::Test {
 protected:
  void SetUp() override { test::write_file(obj_, kObj); }
  static constexpr const char* kObj = "# mesh\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  test::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  fs::path obj_ = dir_ / "brain_3d_model.obj";
};

TEST_F(BrainTabExportCopy, CopiesByteForByteAndOverwrites) {
  const fs::path dest = dir_ / "export.obj";
  // The old content is 53 bytes and kObj is 39, so a copy that wrote over the start without
  // truncating would leave a tail and fail the comparison.
  test::write_file(dest, "an older, longer file that must be replaced entirely\n");
  EXPECT_EQ(export_obj_copy(obj_, dest), "3D модель успешно экспортирована: " + dest.string());
  EXPECT_EQ(test::read_file(dest), kObj);
}

// Opening the destination for writing would truncate the source when both are one file, so the
// export has to recognise that case and still report success. Comparing path strings is not
// enough: the four destinations are the same path, a detour through "..", a second hard link and a
// symbolic link.
TEST_F(BrainTabExportCopy, OntoItselfLeavesTheFileWhole) {
  // The folder must exist, because the system resolves "sub/.." by walking through it.
  fs::create_directory(dir_ / "sub");
  fs::create_hard_link(obj_, dir_ / "hard.obj");
  fs::create_symlink(obj_, dir_ / "link.obj");
  const fs::path same[] = {obj_, dir_ / "sub" / ".." / "brain_3d_model.obj", dir_ / "hard.obj", dir_ / "link.obj"};
  for (const fs::path& dest : same) {
    SCOPED_TRACE(dest.string());
    EXPECT_EQ(export_obj_copy(obj_, dest), "3D модель успешно экспортирована: " + dest.string());
    EXPECT_EQ(test::read_file(obj_), kObj);
  }
}

TEST_F(BrainTabExportCopy, FailuresAreReported) {
  const std::string prefix = "Ошибка экспорта 3D модели: ";
  struct Case {
    const char* name;
    fs::path source;
    fs::path dest;
  } cases[] = {
      {"missing folder", obj_, dir_ / "missing" / "out.obj"},
      {"destination is a folder", obj_, dir_.path()},
      {"source gone", dir_ / "gone.obj", dir_ / "out.obj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string status = export_obj_copy(c.source, c.dest);
    // rfind with start position 0 can match at the beginning only, so this is a "starts with"
    // test. The size check after it requires some detail behind the prefix.
    EXPECT_EQ(status.rfind(prefix, 0), 0u) << status;
    EXPECT_GT(status.size(), prefix.size());
  }
  // None of the failed exports may have touched the source file.
  EXPECT_EQ(test::read_file(obj_), kObj);
}

// The fractions 0.125 and -3.25 are exact in binary and lie halfway between two printed values, so
// the expected texts depend on ties going to the even digit: 0.12 and -3.2.
Lesion3D lesion(std::size_t id) {
  Lesion3D l;
  l.id = id;
  l.location = "перивентрикулярная";
  l.volume_mm3 = 12.5f;
  l.voxel_count = 99;
  l.center = {0.125f, -0.5f, 0.333f};
  l.center_mm = {12.0f, -3.25f, 0.0f};
  return l;
}

// Counts left unset fall back to the lengths of the lists, here 5, 4 and 8. Once set they win,
// even when they disagree with the lists. The callout appears from 9 lesions on, so 8 and 9 test
// both sides of the limit.
TEST(BrainTabSummary, CountsPreferTheStatedOnes) {
  Brain3DResponse m;
  m.vertices.resize(5);
  m.faces.resize(4);
  for (std::size_t i = 1; i <= 8; ++i) m.lesions.push_back(lesion(i));
  EXPECT_EQ(model_counts_caption(m), "Вершин: 5 • Полигонов: 4 • Очагов: 8");
  EXPECT_FALSE(shows_mcdonald_callout(m));
  m.lesions.push_back(lesion(9));
  EXPECT_TRUE(shows_mcdonald_callout(m));
  m.lesions.resize(2);
  m.lesion_count = 9;
  m.vertex_count = 1000;
  m.face_count = 1996;
  EXPECT_TRUE(shows_mcdonald_callout(m)) << "the stated count, even with a shorter list";
  EXPECT_EQ(model_counts_caption(m), "Вершин: 1000 • Полигонов: 1996 • Очагов: 9");
  // Two lesions of 12.5 mm³ are in the list, yet the text reads 0.0: the total comes from the
  // response's own field and is not summed from the lesions.
  EXPECT_EQ(total_lesion_volume_text(m), "0.0 мм³");
  m.total_lesion_volume_mm3 = 1234.25f;
  EXPECT_EQ(total_lesion_volume_text(m), "1234.2 мм³");

  // The result points into m.lesions, so resizing that vector would invalidate it. An unknown id
  // and no id both give a null pointer.
  EXPECT_EQ(find_lesion(m, 2), &m.lesions[1]);
  EXPECT_EQ(find_lesion(m, 77), nullptr);
  EXPECT_EQ(find_lesion(m, std::nullopt), nullptr);
  m.lesions[1].id = 1;
  EXPECT_EQ(find_lesion(m, 1), &m.lesions[0]) << "first match wins";
}

TEST(BrainTabLesionTexts, VolumesCoordinatesAndSlices) {
  Lesion3D l = lesion(7);
  EXPECT_EQ(lesion_volume_line(l), "Объем: 12.5 мм³ (99 вокселей)");
  EXPECT_EQ(lesion_volume_value(l), "12.50 мм³ (99 вокселей)");
  EXPECT_EQ(model_centre_value(l), "[0.12, -0.50, 0.33]");
  // The millimetre offset is labelled as what it is: from the centre of the
  // reconstruction's bounding box.
  EXPECT_EQ(centre_offset_card_line(l), "Смещение от центра мозга, мм: [12.0, -3.2, 0.0]");
  EXPECT_EQ(centre_offset_value(l), "[12.0, -3.2, 0.0]");
  l.center_mm.clear();
  EXPECT_EQ(centre_offset_card_line(l), "");
  // Slice indices count from 0 and the texts from 1, so slice 0 reads Z = 1. The lesion id is
  // printed unchanged.
  EXPECT_EQ(slice_jump_status(0, 7), "Переход к аксиальному срезу Z = 1 для детального анализа очага #7");
}

// With no slices listed, the epicentre becomes the single row. When slices are listed without the
// epicentre, no row is added or marked for it, but the button still leads there: index 9 gives Z =
// 10.
TEST(BrainTabLesionTexts, SliceChipsAndInspectorRows) {
  struct Row {
    std::size_t slice;
    bool epicentre;
  };
  struct Case {
    const char* name;
    std::vector<std::size_t> slices;
    std::optional<std::size_t> epicentre;
    std::vector<Row> rows;
    const char* button;  // nullptr: no epicentre button
  } cases[] = {
      {"slices with the epicentre among them", {0, 1, 2}, 1, {{0, false}, {1, true}, {2, false}},
       "→ Перейти к эпицентру очага (Срез Z = 2)"},
      {"epicentre only", {}, 4, {{4, true}}, "→ Перейти к эпицентру очага (Срез Z = 5)"},
      {"neither", {}, std::nullopt, {}, nullptr},
      {"epicentre not among the slices", {3, 4}, 9, {{3, false}, {4, false}}, "→ Перейти к эпицентру очага (Срез Z = 10)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lesion3D l = lesion(3);
    l.slices = c.slices;
    l.representative_slice = c.epicentre;
    const auto rows = inspector_slice_rows(l);
    // A fatal check, since the loop below indexes c.rows with the positions of rows.
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].slice, c.rows[i].slice);
      EXPECT_EQ(rows[i].epicentre, c.rows[i].epicentre);
      const std::string z = std::to_string(c.rows[i].slice + 1);
      EXPECT_EQ(rows[i].text, c.rows[i].epicentre ? "• Аксиальный срез Z = " + z : "   Аксиальный срез Z = " + z);
      EXPECT_EQ(rows[i].button, c.rows[i].epicentre ? "Просмотреть снимок" : "Открыть");
    }
    const auto button = epicentre_button_text(l);
    ASSERT_EQ(button.has_value(), c.button != nullptr);
    if (button) {
      EXPECT_EQ(*button, c.button);
    }
    // The card's chips list the indexed slices only.
    const auto chips = lesion_slice_chips(l);
    // In the "epicentre only" case this expects no chips, although the inspector has one row for
    // the same lesion.
    ASSERT_EQ(chips.size(), c.slices.size());
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const std::string z = std::to_string(c.slices[i] + 1);
      EXPECT_EQ(chips[i].text, chips[i].epicentre ? "Z=" + z + " *" : "Z=" + z);
      EXPECT_EQ(chips[i].hover, "Перейти к аксиальному срезу Z = " + z + " в 2D просмотрщике МРТ");
    }
  }
}

}  // namespace
}  // namespace cortexa::gui
