// Factory of the GTK 3 + WebKitGTK backend; includes no toolkit header.
#pragma once

#include <memory>

#include "platform/base/result.h"
#include "platform/core/backend.h"

namespace halvix::platform {

// Initialises GTK on the calling thread, which becomes the main thread. Fails when no display
// can be opened.
Result<std::shared_ptr<Backend>> make_gtk_backend();

}  // namespace halvix::platform
