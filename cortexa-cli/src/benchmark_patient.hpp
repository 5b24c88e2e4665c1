#pragma once
// The fixed patient of the console benchmark. Header-only, so that the
// Google Benchmark of one prediction times exactly the same patient.

#include "cortexa/inference/patient_input.hpp"

namespace cortexa::cli {

// Sixteen values set (the clinical form's fields), every other value absent.
inline PatientInput benchmark_patient() {
  PatientInput p;
  p.age = 65.0f;
  p.gender = 1.0f;
  p.mmse = 24.0f;
  p.moca = 22.0f;
  p.updrs_motor = 15.0f;
  p.edss_score = 2.5f;
  p.alsfrs_r = 40.0f;
  p.fatigue_score = 4.0f;
  p.symptom_duration_months = 18.0f;
  p.n_wbv = 0.72f;
  p.hippocampus_vol = 3400.0f;
  p.ventricles_vol = 32000.0f;
  p.t2_lesions_count = 5.0f;
  p.swi_swallow_tail_loss = 0.0f;
  p.motor_cortex_atrophy = 0.0f;
  p.oligoclonal_bands = 1.0f;
  return p;
}

}  // namespace cortexa::cli
