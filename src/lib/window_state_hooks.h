// The shell's share of window-state saving: the label filter, the close-request save, the service.
#pragma once

#include <string_view>

#include "platform/core/app.h"

namespace halvix::shell {

// Sign-in popups ("signin-" and a number) are never saved or restored; every other label is.
bool window_state_filter(std::string_view label);

// Saves every window's state when window "main" is asked to close; the close goes on either way.
void on_window_event(const platform::WindowRef& window, const platform::WindowEvent& event);

// The window-state service as the shell registers it: ".window-state.json", all six state kinds,
// and the filter above.
platform::Plugin window_state_plugin();

}  // namespace halvix::shell
