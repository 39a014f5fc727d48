// The window-state service: restores windows as they are created and saves them to a file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/core/app.h"
#include "platform/window_state/window_state_file.h"

namespace halvix::platform {

struct WindowStateSettings {
  std::string filename = ".window-state.json";  // inside the application's configuration folder
  unsigned flags = ALL_WINDOW_STATE_FLAGS;
  // True when a window label takes part in saving and restoring; unset: every label does.
  std::function<bool(std::string_view)> filter;
};

// The service as a plugin named "window-state". It reads the file once when the application is
// built, restores and tracks each window as it is created, and saves at exit.
Plugin build_plugin(WindowStateSettings settings);

// Updates the cached state of every saved label whose window exists now, then writes the whole
// cache to the file (beside it first, then renamed over it, so a failed write keeps the old file).
// Fails when the service is not registered, a window cannot be read, or the file cannot be written.
Result<void> save_window_state(const AppHandle& app, unsigned flags);

}  // namespace halvix::platform
