// How WebKit renders pages on a machine without a hardware render node.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvix::platform {

struct EnvironmentSetting {
  std::string name;
  std::string value;
};

// Without a GPU, WebKit's default composites and paints tiles with GL in software (Mesa's llvmpipe): slow. Its
// compositing and DMA-BUF renderer stay on, which keep scrolling and animation smooth, but tiles are painted on the
// processor by this many threads: one per core this process may run on, at most eight (a heavy page still gains
// from the eighth: about a fifth more frames than with four, for some 5 MiB of stacks and scratch memory).
inline constexpr unsigned kMaxPaintingThreads = 8;
unsigned painting_threads(unsigned cores);

// The settings for a machine without a render node with that many usable cores.
std::vector<EnvironmentSetting> software_rendering_settings(unsigned cores);

// Cores this process may run on (its CPU affinity, as a container or `taskset` limits it), at least 1.
unsigned usable_cores();

// True when the folder holds a render node (an entry named renderD*); a missing folder holds none.
bool has_render_node(const std::filesystem::path& dri_folder);

// How the main window's page starts. Composited painting on the processor costs its first frame some 400 ms (the
// compositor's set-up and first composited frame), painting without compositing about 50: without a render node the
// first frame is painted without compositing, and compositing (smooth scrolling and animation) starts once that
// frame is on screen.
enum class CompositingStart {
  AsWebKitChooses,       // the view's policy stays WebKit's own from the start
  AfterFirstFrameShown,  // "never" until the first frame is on screen, then "always"
};

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

// Without a render node, and unless the user chose compositing either way (WEBKIT_DISABLE_COMPOSITING_MODE or
// WEBKIT_FORCE_COMPOSITING_MODE set to anything but "0", as WebKit reads them): the first frame without compositing.
CompositingStart compositing_start(bool render_node, const EnvironmentLookup& environment);

// Compositing starts at the latest this long after the page's load finished (or failed) with no frame seen: a page
// that paints nothing, or a hidden window, never shows one.
inline constexpr std::chrono::milliseconds kCompositingAfterLoadAtLatest{1000};
// ... and this long after the view was made, whatever the load does.
inline constexpr std::chrono::milliseconds kCompositingAtLatest{10000};

// Without a render node, sets each of software_rendering_settings() in this process's environment, unless the user
// set that variable; with one, changes nothing. Call before GTK and WebKit start: the web processes inherit it.
// Gives how the main window's page starts.
CompositingStart choose_rendering(const std::filesystem::path& dri_folder = "/dev/dri", unsigned cores = usable_cores());

}  // namespace halvix::platform
