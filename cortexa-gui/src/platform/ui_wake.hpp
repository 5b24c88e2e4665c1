#pragma once
// A thread-safe wake call for the UI thread: any thread (the worker, after
// posting an event) calls wake_ui() and the main loop draws a frame. The
// window layer installs the handler (an empty GLFW event); without one the
// call does nothing. Header-only, so the state layer can use it without
// linking the window layer.

#include <atomic>

namespace cortexa::gui {

using UiWakeHandler = void (*)();

inline std::atomic<UiWakeHandler> g_ui_wake_handler{nullptr};

// Installed by the window layer once the window exists; nullptr removes it.
inline void set_ui_wake_handler(UiWakeHandler handler) { g_ui_wake_handler.store(handler); }

// Wakes the main loop; safe from any thread.
inline void wake_ui() {
  if (UiWakeHandler handler = g_ui_wake_handler.load()) handler();
}

}  // namespace cortexa::gui
