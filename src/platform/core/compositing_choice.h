// Whether WebKit composites pages: off on machines without a hardware render node.
#pragma once

#include <filesystem>
#include <string_view>

namespace halvix::platform {

inline constexpr std::string_view kCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";

// True when the folder holds a render node (an entry named renderD*); a missing folder holds none.
bool has_render_node(const std::filesystem::path& dri_folder);

// Compositing without a GPU runs GL in software: slower to first paint and heavier than painting
// on the web process's main thread. A value the user set is never overridden.
bool should_disable_compositing(bool variable_set, bool render_node);

// Applies the decision to this process's environment. Call before GTK and WebKit start.
void disable_compositing_without_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace halvix::platform
