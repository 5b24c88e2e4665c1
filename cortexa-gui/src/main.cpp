// Cortexa Workstation: the desktop program.

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/core_actions.hpp"
#include "app/startup.hpp"
#include "platform/ui_wake.hpp"
#include "render/gl_brain.hpp"
#include "ui/app_window.hpp"

int main() {
  using namespace cortexa::gui;
  auto window = AppWindow::open();
  if (!window) {
    std::fprintf(stderr, "cortexa-gui: cannot open a window with an OpenGL 3.3 context\n");
    return 1;
  }
  // The state is built once the GL context exists, before the first frame.
  auto app = std::make_unique<CortexaAppGui>();
  initialise_app_state(*app, process_startup_environment());
  install_brain_renderer(*app);
  auto worker = start_background_worker(*app, [] { wake_ui(); }, nullptr);
  if (!worker) {
    std::fprintf(stderr, "cortexa-gui: %s\n", worker.error().c_str());
    return 1;
  }
  run_startup_requests(*app);
  window->run(*app);
  // A command still running inside the core (a reconstruction, a report)
  // would meet the core's process-wide caches being destroyed: when it does
  // not finish within a moment, leave without static destructors. The
  // moment is short: closing the window ends the program within 2 s.
  if (!stop_background_worker(*app, worker.value(), std::chrono::milliseconds(1000))) {
    std::fflush(nullptr);
    std::quick_exit(0);
  }
  app.reset();
  window.reset();
  return 0;
}
