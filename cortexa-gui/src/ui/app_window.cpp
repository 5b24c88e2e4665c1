// GLFW window, ImGui back ends and the main loop.

#include "ui/app_window.hpp"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <chrono>

#include "app/shell_view.hpp"
#include "platform/ui_wake.hpp"
#include "ui/app_icon.hpp"
#include "ui/frame.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"

namespace cortexa::gui {

namespace {
// ImGui settles hover and click states over a couple of frames, so every
// wake-up draws this many.
constexpr int kFramesPerWake = 3;
constexpr double kFrameInterval = 1.0 / 60.0;

void post_empty_event() { glfwPostEmptyEvent(); }
}  // namespace

std::unique_ptr<AppWindow> AppWindow::open(const AppWindowOptions& options) {
  if (!glfwInit()) return nullptr;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_SAMPLES, options.samples);
  glfwWindowHint(GLFW_DEPTH_BITS, options.depth_bits);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, options.app_name);
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, options.app_name);
  GLFWwindow* window = glfwCreateWindow(options.width, options.height, options.title, nullptr, nullptr);
  if (!window) {
    glfwTerminate();
    return nullptr;
  }
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
  if (auto icon = load_window_icon()) {
    GLFWimage image{static_cast<int>(icon->width), static_cast<int>(icon->height), icon->pixels.data()};
    glfwSetWindowIcon(window, 1, &image);
  }
  glfwMakeContextCurrent(window);
  // The main loop paces itself (about 60 frames a second at most); a
  // swap interval would only add a wait on servers without vertical sync.
  glfwSwapInterval(0);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  configure_clinical_fonts_and_style();
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  set_ui_wake_handler(&post_empty_event);
  return std::unique_ptr<AppWindow>(new AppWindow(window));
}

AppWindow::~AppWindow() {
  set_ui_wake_handler(nullptr);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window_);
  glfwTerminate();
}

void AppWindow::draw_frame(CortexaAppGui& app) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGui::NewFrame();
  update_frame(app);
  ImGui::Render();
  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
  glClearColor(bg.x, bg.y, bg.z, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
}

void AppWindow::run(CortexaAppGui& app) {
  int frames_left = kFramesPerWake;
  double last_frame = 0.0;
  while (!glfwWindowShouldClose(window_)) {
    if (frames_left > 0) {
      // Keep drawing, but no faster than about 60 frames a second; input
      // that arrives meanwhile ends the wait early.
      const double wait = last_frame + kFrameInterval - glfwGetTime();
      if (wait > 0.0) {
        glfwWaitEventsTimeout(wait);
      } else {
        glfwPollEvents();
      }
    } else {
      glfwWaitEvents();  // input, or an empty event from wake_ui()
      frames_left = kFramesPerWake;
    }
    if (glfwWindowShouldClose(window_)) break;
    last_frame = glfwGetTime();
    draw_frame(app);
    --frames_left;
    if (ui_take_repaint_request()) frames_left = std::max(frames_left, 1);
  }
  on_exit(app, true);
  glfwHideWindow(window_);
  glfwPollEvents();
}

}  // namespace cortexa::gui
