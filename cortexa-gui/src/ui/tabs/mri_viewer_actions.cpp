/*
 * Forwards the MRI viewer tab's actions: three functions call straight into the app state or the
 * slice texture code, and two wrap their paths in a WorkerCmd, pass it to cmd_tx and drop the send
 * result.
 */
#include "ui/tabs/mri_viewer_actions.hpp"

#include <utility>

#include "app/worker.hpp"
#include "ui/slice_texture.hpp"

namespace cortexa::gui {

void start_inspection(CortexaAppGui& app) { app.inspect_mri(); }

void start_slice_render(CortexaAppGui& app) { app.request_slice_render(); }

void refresh_slice_texture(CortexaAppGui& app) { update_slice_texture(app); }

void send_load_volume(CortexaAppGui& app, const std::string& path) {
  // A stopped worker refuses the command; the tab keeps what it shows.
  (void)app.cmd_tx.send(WorkerCmd{LoadVolume{path}});
}

void send_longitudinal_diff(CortexaAppGui& app, std::string baseline_path, std::string followup_path) {
  (void)app.cmd_tx.send(WorkerCmd{LongitudinalDiff{std::move(baseline_path), std::move(followup_path)}});
}

}  // namespace cortexa::gui
