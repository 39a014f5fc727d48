// The application's shared state behind AppHandle; private to the platform core.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/core/app.h"
#include "platform/core/wrong_key_log.h"

namespace halvix::platform {

class AppCore {
 public:
  std::shared_ptr<Backend> backend;
  BuiltInContext context;
  std::vector<Plugin> plugins;
  std::vector<std::string> plugin_names;
  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  std::vector<WindowEventHandler> window_event_handlers;
  std::string invoke_key;  // per launch; page requests carry it

  // Main-thread only.
  std::vector<WindowRef> windows;
  std::optional<MenuBar> menu;
  std::vector<std::function<void(const AppHandle&, const std::string&)>> menu_listeners;
  std::map<std::string, WrongKeyLog> wrong_key_logs;  // by window label
  // The clock of the wrong-key logs; tests set their own.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };

  std::mutex state_mutex;
  std::map<std::type_index, std::shared_ptr<void>> state;

  std::mutex listeners_mutex;
  std::vector<EventListener> event_listeners;
  std::uint64_t next_listener_id = 1;
};

// Forgets the event listeners of the window with the label (its document is gone).
void drop_event_listeners(const AppHandle& app, const std::string& window_label);
// Delivers a window event to plugins and the application's handlers.
void dispatch_window_event(const WindowRef& window, const WindowEvent& event);

}  // namespace halvix::platform
