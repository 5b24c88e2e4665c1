// Cortexa Workstation: the desktop program.

#include <cstdio>

#include "app/startup.hpp"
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
  window->run(*app);
  app.reset();
  window.reset();
  return 0;
}
