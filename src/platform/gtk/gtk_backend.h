// Factory of the GTK 3 + WebKitGTK backend; includes no toolkit header.
#pragma once

#include <memory>
#include <string_view>

#include "platform/base/result.h"
#include "platform/core/backend.h"
#include "platform/core/compositing_choice.h"

namespace halvix::platform {

// Initialises GTK on the calling thread, which becomes the main thread. Before that, the
// application id (when given) becomes the program name and class that name the windows to the
// desktop (Wayland app id, X11 WM_CLASS), and a full-path WAYLAND_DISPLAY becomes the name that
// the page sandbox can follow. Fails when that display cannot be reached from the sandbox, or when
// no display can be opened. The compositing start applies to the first window without an opener.
Result<std::shared_ptr<Backend>> make_gtk_backend(std::string_view application_id = {},
                                                  CompositingStart compositing_start = CompositingStart::AsWebKitChooses);

}  // namespace halvix::platform
