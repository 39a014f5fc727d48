// Test support for the GTK backend: a private Xvfb, a one-page front end, and loop helpers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/backend.h"

namespace halvix::platform::gtk_test {

// Starts one Xvfb for this process (display chosen by the server) and points DISPLAY at it.
bool start_private_display();
// Starts one headless weston for this process and points WAYLAND_DISPLAY (and GDK) at it alone.
bool start_private_wayland();

// The asset table with one page, "/index.html", brotli-compressed like the real front end.
const EmbeddedAssets& one_page_assets();

// Runs the default main context until pred holds or the time is up; returns pred().
bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(20));
void spin_for(std::chrono::milliseconds duration);

}  // namespace halvix::platform::gtk_test
