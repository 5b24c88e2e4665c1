// The single-slice MRI viewer's rules: image fit, lesion boxes and tags,
// strip and navigation steps, the volume-file test, card texts and the
// lesion-load ranking.

#include "app/mri_viewer_view.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace cortexa::gui {
namespace {

TEST(MriViewerView, ImageFitKeepsTheAspect) {
  struct Case {
    const char* name;
    float column;
    std::size_t tw, th;
    std::array<float, 2> size;
  };
  // Height is capped at 450 points and the tighter limit decides. A 256x256 slice in an 800-point
  // column would be 800 high, so the cap applies and the width follows; 512x256 in 600 points
  // needs only 300, so the column decides.
  const Case cases[] = {
      {"wide column: 450 high", 800, 256, 256, {450, 450}},
      {"narrow column: column wide", 300, 256, 256, {300, 300}},
      {"wide image in a narrow column", 600, 512, 256, {600, 300}},
      {"height 0 counts as 1", 100, 4, 0, {100, 25}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fit_slice_image(c.column, c.tw, c.th), c.size);
  }
}

TEST(MriViewerView, BoxesGrowToFourteenPointsAndTagsStayInTheImage) {
  // A 100x50 slice shown at 200x100: scale 2.
  const MprRect image{10, 20, 200, 100};
  // The first four numbers are x, y, width and height in slice pixels. For the first box, x = 10 +
  // 40 * 2 = 90 and y = 20 + 30 * 2 = 80.
  const std::vector<RoiBox> boxes = {
      {40, 30, 20, 10, 50},  // 40x20 points, tag above
      {5, 0, 3, 2, 4},       // at the top edge, small: 14x14, tag clamped to the image top
  };
  const std::vector<SliceBoxShape> shapes = slice_box_shapes(boxes, image, 100, 50);
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0].box, (MprRect{90, 80, 40, 20}));
  // The fill reaches 1.5 points past the box on each side: 90 - 1.5 = 88.5 and 40 + 3 = 43.
  EXPECT_EQ(shapes[0].fill, (MprRect{88.5f, 78.5f, 43, 23}));
  EXPECT_EQ(shapes[0].tag, (MprRect{90, 66, 22, 14}));
  EXPECT_EQ(shapes[0].label, "#1");
  EXPECT_EQ(shapes[1].box, (MprRect{20, 20, 14, 14}));
  // Above the box the tag would start at 20 - 14 = 6, outside the image, whose top is 20.
  EXPECT_EQ(shapes[1].tag, (MprRect{20, 20, 22, 14}));  // overlaps the box
  EXPECT_EQ(shapes[1].label, "#2");
  EXPECT_EQ(lesion_badge_text(4, 0), " Очагов на срезе Z=5: 0 ");
  // Slice indices are zero-based but shown one-based, and an absent count reads as 0.
  EXPECT_EQ(slice_lesion_count_text(4, std::nullopt), "• Очагов на срезе Z=5: 0");
  EXPECT_EQ(slice_lesion_count_text(0, 3), "• Очагов на срезе Z=1: 3");
}

TEST(MriViewerView, WheelStripSliderAndLesionJump) {
  struct Wheel {
    const char* name;
    std::size_t index, count;
    float delta;
    std::optional<std::size_t> to;
  };
  // A notch moves one slice whatever its size, and nullopt means no move.
  const Wheel wheels[] = {
      {"up", 3, 10, 3.0f, 4},          {"down", 3, 10, -3.0f, 2},        {"at the last slice", 9, 10, 3.0f, std::nullopt},
      {"at slice 0", 0, 10, -3.0f, std::nullopt}, {"one slice", 0, 1, 5.0f, std::nullopt},
      {"2 points is not enough", 3, 10, 2.0f, std::nullopt},
  };
  for (const Wheel& w : wheels) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(wheel_slice_step(w.index, w.count, w.delta), w.to);
  }
  EXPECT_EQ(strip_slice_at(0.5f, 11), 5u);
  // Positions outside 0..1 clamp to the first or last slice. With no slices the result must be 0,
  // as an unsigned count - 1 would wrap.
  EXPECT_EQ(strip_slice_at(-1.0f, 11), 0u);
  EXPECT_EQ(strip_slice_at(2.0f, 11), 10u);
  EXPECT_EQ(strip_slice_at(0.5f, 0), 0u);
  // Slice 2 is both current and in the lesion list; current wins.
  EXPECT_EQ(strip_cell_kind(2, 2, {2, 5}), StripCell::Current);
  EXPECT_EQ(strip_cell_kind(5, 2, {2, 5}), StripCell::Lesion);
  EXPECT_EQ(strip_cell_kind(4, 2, {2, 5}), StripCell::Plain);
  EXPECT_EQ(slice_slider_text(0, 0), "Срез Z: 1 / 0");
  EXPECT_EQ(slice_slider_max(0), 0u);
  EXPECT_EQ(slice_slider_max(1), 0u);
  EXPECT_EQ(slice_slider_text(6, 20), "Срез Z: 7 / 20");

  const std::vector<std::size_t> lesions = {3, 8, 15};
  // The jump goes to the first listed slice strictly after the current one, so 8 gives 15, and it
  // wraps to the start when none is left.
  EXPECT_EQ(next_listed_lesion_slice(lesions, 0), 3u);
  EXPECT_EQ(next_listed_lesion_slice(lesions, 8), 15u);
  EXPECT_EQ(next_listed_lesion_slice(lesions, 15), 3u);
  EXPECT_EQ(next_listed_lesion_slice(lesions, 40), 3u);
  EXPECT_EQ(next_listed_lesion_slice({}, 2), std::nullopt);
}

TEST(MriViewerView, VolumeFilesAreKnownByTheirLowerCasedSuffix) {
  // The dot is part of the suffix, so a bare "nii" fails, and ".gz" counts only after ".nii".
  const std::pair<const char*, bool> cases[] = {
      {"/data/Study/FLAIR.NII.GZ", true}, {"a.nii", true},  {"slice.DCM", true},   {"/data/brain.png", false},
      {"archive.gz", false},             {"nii", false},   {"/d/Т1.Nii", true}, {"", false},
  };
  for (const auto& [path, volume] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(is_volume_file_path(path), volume);
  }
}

TEST(MriViewerView, RankingShowsTheFiveLargestCountsOneBased) {
  // String keys iterate as text, so "10" comes before "9"; equal counts must keep that order.
  const std::map<std::string, std::size_t> counts = {{"0", 1}, {"9", 4}, {"10", 4}, {"11", 18},
                                                     {"12", 2}, {"3", 3}, {"40", 6}};
  const std::vector<LesionLoadRow> rows = lesion_load_ranking(counts);
  ASSERT_EQ(rows.size(), 5u);
  const char* labels[] = {"Срез Z=12", "Срез Z=41", "Срез Z=11", "Срез Z=10", "Срез Z=4"};
  const char* count_labels[] = {"18 шт.", "6 шт.", "4 шт.", "4 шт.", "3 шт."};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].slice_label, labels[i]);  // "10" keeps its place before "9" on the tie
    EXPECT_EQ(rows[i].count_label, count_labels[i]);
  }
  EXPECT_EQ(rows[0].fill, 1.0f);
  // The bar isn't scaled to the largest count: 6 / 18 would give a third, not a half.
  EXPECT_EQ(rows[1].fill, 0.5f);
  EXPECT_TRUE(lesion_load_ranking({}).empty());
  // A key that isn't a number is shown as it stands, with no one added.
  EXPECT_EQ(lesion_load_ranking({{"x", 1}})[0].slice_label, "Срез Z=x");
}

TEST(MriViewerView, FocusCardFindsTheLesionById) {
  std::vector<Lesion3D> lesions(2);
  lesions[0].id = 4;
  lesions[0].location = "Перивентрикулярная";
  lesions[0].lesion_class = "periventricular";
  // 152.25 is exact in binary, so one decimal is a tie and rounds to the even digit, 152.2.
  lesions[0].volume_mm3 = 152.25f;
  lesions[1].id = 7;
  lesions[1].location = "Мозжечок";
  lesions[1].volume_mm3 = 3.0f;

  FocusCardTexts t = focus_card_texts(4, &lesions);
  EXPECT_EQ(t.title, "Фокус на очаге #4");
  EXPECT_EQ(t.detail, "• Перивентрикулярная • 152.2 мм³");
  EXPECT_EQ(t.category, "(periventricular)");
  t = focus_card_texts(7, &lesions);
  EXPECT_EQ(t.detail, "• Мозжечок • 3.0 мм³");
  EXPECT_EQ(t.category, std::nullopt);
  // An unknown id and a null list must give the same card: a title with no detail or category.
  const std::vector<Lesion3D>* lists[] = {&lesions, nullptr};
  for (const std::vector<Lesion3D>* list : lists) {
    t = focus_card_texts(99, list);
    EXPECT_EQ(t.title, "Фокус на очаге #99");
    EXPECT_FALSE(t.detail || t.category);
  }
  EXPECT_EQ(kSliceWindowPresets[2].width, 2000.0f);
  EXPECT_EQ(kSliceWindowPresets[2].level, 500.0f);
}

}  // namespace
}  // namespace cortexa::gui
