// The consilium's actions bound to the state's own methods.
#include "app/consilium_view.hpp"

#if __has_include("app/core_actions.hpp")
#define CORTEXA_GUI_HAS_ACTIONS 1
#endif

namespace cortexa::gui {

ConsiliumActions bind_consilium_actions(CortexaAppGui& app) {
  ConsiliumActions actions;
#ifdef CORTEXA_GUI_HAS_ACTIONS
  actions.run_prediction = [&app] { return app.run_prediction(); };
  actions.inspect_mri = [&app] { app.inspect_mri(); };
  actions.record_session = [&app] { return app.record_current_session(false, false); };
  actions.export_pdf = [&app] { app.export_pdf(); };
  actions.export_fhir = [&app] { app.export_fhir(); };
#else
  // Until the actions are built in, the tab draws but starts nothing.
  (void)app;
  actions.run_prediction = [] { return true; };
  actions.inspect_mri = [] {};
  actions.record_session = []() -> Result<void> { return make_error("history recording is not available"); };
  actions.export_pdf = [] {};
  actions.export_fhir = [] {};
#endif
  return actions;
}

}  // namespace cortexa::gui
