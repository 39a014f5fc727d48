// Label filter, close-request save and registration of the window-state service.
#include "lib/window_state_hooks.h"

#include "platform/window_state/window_state_service.h"

namespace halvix::shell {

bool window_state_filter(std::string_view label) {
  constexpr std::string_view popup_prefix = "signin-";
  return !label.starts_with(popup_prefix);
}

void on_window_event(const platform::WindowRef& window, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEventKind::CloseRequested || window->label() != "main") return;
  // A failed save must not keep the window open; the next save tries again.
  (void)platform::save_window_state(window->app(), platform::ALL_WINDOW_STATE_FLAGS);
}

platform::Plugin window_state_plugin() {
  platform::WindowStateSettings settings;
  settings.filename = ".window-state.json";
  settings.flags = platform::ALL_WINDOW_STATE_FLAGS;
  settings.filter = window_state_filter;
  return platform::build_plugin(std::move(settings));
}

}  // namespace halvix::shell
