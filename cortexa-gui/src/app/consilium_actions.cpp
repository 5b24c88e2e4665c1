// The consilium's actions bound to the state's own methods.
#include "app/consilium_view.hpp"

namespace cortexa::gui {

ConsiliumActions bind_consilium_actions(CortexaAppGui& app) {
  ConsiliumActions actions;
  actions.run_prediction = [&app] { return app.run_prediction(); };
  actions.inspect_mri = [&app] { app.inspect_mri(); };
  actions.record_session = [&app] { return app.record_current_session(false, false); };
  actions.export_pdf = [&app] { app.export_pdf(); };
  actions.export_fhir = [&app] { app.export_fhir(); };
  return actions;
}

}  // namespace cortexa::gui
