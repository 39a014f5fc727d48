// How WebKit renders pages on a machine without a hardware render node.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace halvix::platform {

struct EnvironmentSetting {
  std::string name;
  std::string value;
};

// Without a GPU, WebKit's default composites and paints tiles with GL in software (Mesa's llvmpipe): slow. Its
// compositing and DMA-BUF renderer stay on, which keep scrolling and animation smooth, but tiles are painted on the
// processor by this many threads: one per core this process may run on, at most four (a window's worth of tiles
// gains little from more, and each thread holds its own stack and scratch memory).
inline constexpr unsigned kMaxPaintingThreads = 4;
unsigned painting_threads(unsigned cores);

// The settings for a machine without a render node with that many usable cores.
std::vector<EnvironmentSetting> software_rendering_settings(unsigned cores);

// Cores this process may run on (its CPU affinity, as a container or `taskset` limits it), at least 1.
unsigned usable_cores();

// True when the folder holds a render node (an entry named renderD*); a missing folder holds none.
bool has_render_node(const std::filesystem::path& dri_folder);

// Without a render node, sets each of software_rendering_settings() in this process's environment, unless the user
// set that variable; with one, changes nothing. Call before GTK and WebKit start: the web processes inherit it.
void choose_rendering(const std::filesystem::path& dri_folder = "/dev/dri", unsigned cores = usable_cores());

}  // namespace halvix::platform
