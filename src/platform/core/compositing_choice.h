// Whether WebKit composites pages: off on machines without a hardware render node.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace halvix::platform {

// Compositing, and the DMA-BUF renderer that hands composited frames to the window: without a GPU
// both run GL in software, slower to first paint and heavier than painting on the web process's
// main thread into shared memory.
inline constexpr std::array<std::string_view, 2> kSoftwareOnlyVariables = {"WEBKIT_DISABLE_COMPOSITING_MODE",
                                                                           "WEBKIT_DISABLE_DMABUF_RENDERER"};

// True when the folder holds a render node (an entry named renderD*); a missing folder holds none.
bool has_render_node(const std::filesystem::path& dri_folder);

// A value the user set is never overridden.
bool should_disable_compositing(bool variable_set, bool render_node);

// Applies the decision to each of kSoftwareOnlyVariables in this process's environment. Call before
// GTK and WebKit start.
void disable_compositing_without_render_node(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace halvix::platform
