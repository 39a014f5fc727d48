// Building the Halvix edition's built-in context from its compiled-in data.
#pragma once

#include <string_view>

#include "platform/context/builtin_context.h"

namespace halvix::config {

// The asset table of the placeholder page (constant data).
platform::EmbeddedAssets embedded_assets();
// The default window icon: 1024 x 1024 RGBA pixels in constant data.
platform::WindowIcon default_window_icon();
// The edition's identifier, without building the record: the application id that names the
// windows to the desktop, needed before the toolkit starts.
std::string_view application_id();
// Builds the record from constants; fails only on malformed edition data.
Result<platform::BuiltInContext> build_builtin_context(platform::EmbeddedAssets assets);

}  // namespace halvix::config
