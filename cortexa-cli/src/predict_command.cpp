/*
 * Runs one prediction for the patient given as a file or as inline JSON and prints a single JSON
 * line. The text is parsed, the engine built and the prediction made in that order, and the first
 * step to fail ends the command with a failure object through report_failure. On success, chosen
 * members of the engine's result are copied into the answer together with the criteria texts that
 * fit the diagnosis.
 */
#include <vector>

#include "console.hpp"
#include "cortexa/inference/clinical_engine.hpp"
#include "cortexa/inference/patient_input.hpp"

namespace cortexa::cli {

namespace {

// Guideline criteria quoted for each diagnosis (exact, case-sensitive match).
std::vector<std::string> criteria_for(const std::string& diagnosis, const PatientInput& input) {
  if (diagnosis == "ALS") {
    return {"Gold Coast 2020: Прогрессирующий дефицит моторных нейронов со снижением шкалы ALSFRS-R."};
  }
  if (diagnosis == "MCI") {
    return {"Petersen / NIA-AA: Умеренное нейрокогнитивное снижение (MoCA < 26) при сохранности "
            "функциональной независимости."};
  }
  if (diagnosis == "Control") {
    return {"Нормативные биомаркеры: сохранность церебрального и гиппокампального объемов, отсутствие "
            "патологической демиелинизации."};
  }
  if (diagnosis == "Parkinsons") {
    return {"MDS Criteria: Экстрапирамидный двигательный дефицит по шкале MDS-UPDRS."};
  }
  if (diagnosis == "Alzheimers") {
    return {"NIA-AA: Атрофия височных долей и гиппокампа со снижением когнитивного индекса MMSE/MoCA."};
  }
  if (diagnosis == "Multiple_Sclerosis") {
    // The first criterion is given for every result with this diagnosis; the second depends on the
    // input. A value of 1.0 yields two entries, while 0.0 or an absent value yields one.
    std::vector<std::string> criteria = {
        "McDonald 2017: Диссеминация в пространстве (DIS) подтверждена очаговой нагрузкой T2/FLAIR."};
    // Dissemination in time needs oligoclonal bands in the patient's own
    // values; NaN compares false and leaves it out.
    if (input.oligoclonal_bands && *input.oligoclonal_bands >= 1.0f) {
      criteria.emplace_back(
          "McDonald 2017: Диссеминация во времени (DIT) подтверждена олигоклональными полосами IgG в ликворе.");
    }
    return criteria;
  }
  // A diagnosis not listed above gives an empty list, so "criteria" is still present in the
  // answer, as [].
  return {};
}

}  // namespace

int run_predict(const PredictOptions& options, const std::optional<std::filesystem::path>& models_dir) {
  std::string text;
  // The file wins when both a file and inline data are given; the inline text is then ignored.
  if (options.file) {
    auto content = read_text_file(*options.file);
    if (!content) {
      return report_failure("Failed to read input file " + quoted_path(*options.file) + ": " + content.error());
    }
    text = std::move(content.value());
  } else if (options.data) {
    text = *options.data;
  } else {
    return report_failure("No input provided. Use --data '<json>' or --file <path>");
  }

  // The input is parsed before the engine is built, so a malformed input is
  // reported even without models.
  const auto input = patient_input_from_json(text);
  if (!input) return report_failure("JSON parse error: " + input.error());

  const auto engine = create_engine(models_dir);
  if (!engine) {
    return report_failure("Failed to initialize ONNX engine from " + models_source(models_dir) + ": " +
                          engine.error());
  }
  const auto result = engine.value().predict(input.value());
  if (!result) return report_failure("Prediction failure: " + result.error());

  // Only these members of the result are printed, under these names.
  const Json full = to_json_value(result.value());
  Json answer = Json::object();
  for (const char* key : {"category", "cohort_verifications", "confidence_pct", "conformal", "derived_indices",
                          "diagnosis", "execution_time_ms", "probabilities"}) {
    // at() throws when the key is absent, so this list must stay in step with the names
    // to_json_value writes. The order here does not matter, since Json prints its keys sorted.
    answer[key] = full.at(key);
  }
  // Set apart from the loop because the printed name differs from the member's name in the result.
  answer["ms_subclass_info"] = full.at("ms_subclass");
  answer["criteria"] = criteria_for(result.value().diagnosis, input.value());
  answer["success"] = true;
  print_json_line(answer);
  return 0;
}

}  // namespace cortexa::cli
