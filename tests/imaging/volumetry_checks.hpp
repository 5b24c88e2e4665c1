#pragma once
// Checks of a VolumetryResult shared by the volumetry and inspection tests.

#include <gtest/gtest.h>

#include "cortexa/imaging/volumetry.hpp"

namespace cortexa::test {

// Nothing measured: `available` false and every optional field absent.
inline void expect_unavailable_volumetry(const VolumetryResult& r) {
  EXPECT_FALSE(r.available);
  EXPECT_FALSE(r.lesion_count || r.enhancing_lesion_count || r.dis_region_count || r.source_path || r.dims ||
               r.voxel_volume_mm3 || r.brain_parenchymal_fraction || r.brain_volume_mm3 ||
               r.intracranial_volume_mm3 || r.ventricle_volume_mm3 || r.hippocampal_volume_mm3 ||
               r.ventricle_hippocampus_ratio || r.lesion_volume_mm3 || r.lesion_regions ||
               r.dissemination_in_space);
}

// Measured without a lesion mask: the brain fields are there, no lesion field is.
inline void expect_brain_without_lesion_figures(const VolumetryResult& r) {
  EXPECT_TRUE(r.available);
  EXPECT_TRUE(r.source_path && r.dims && r.voxel_volume_mm3 && r.brain_parenchymal_fraction && r.brain_volume_mm3 &&
              r.intracranial_volume_mm3 && r.ventricle_volume_mm3 && r.hippocampal_volume_mm3 &&
              r.ventricle_hippocampus_ratio);
  EXPECT_FALSE(r.lesion_count || r.enhancing_lesion_count || r.dis_region_count || r.lesion_volume_mm3 ||
               r.lesion_regions || r.dissemination_in_space);
}

}  // namespace cortexa::test
