#pragma once
// The program's window: GLFW with an OpenGL 3.3 core context, ImGui on top,
// and the main loop that draws on input, on a wake call from another thread
// and continuously (at most about 60 frames a second) while something
// animates.

#include <memory>

#include "app/app_state.hpp"

struct GLFWwindow;

namespace cortexa::gui {

struct AppWindowOptions {
  const char* title = "Cortexa Workstation";
  int width = 1320;
  int height = 860;
  int min_width = 1080;
  int min_height = 720;
  int samples = 4;
  int depth_bits = 24;
  const char* app_name = "Cortexa Diagnostic Workstation";  // X11 WM_CLASS
};

class AppWindow {
 public:
  // Opens the window and sets up ImGui (fonts and style included); nullptr
  // when GLFW or the GL context cannot be created.
  static std::unique_ptr<AppWindow> open(const AppWindowOptions& options = {});
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  GLFWwindow* handle() const { return window_; }

  // One frame: update the state's frame, render, swap.
  void draw_frame(CortexaAppGui& app);
  // Runs until the window is asked to close, then on_exit and hides the
  // window (the user sees it close while the program winds down).
  void run(CortexaAppGui& app);

 private:
  explicit AppWindow(GLFWwindow* window) : window_(window) {}
  GLFWwindow* window_ = nullptr;
};

}  // namespace cortexa::gui
