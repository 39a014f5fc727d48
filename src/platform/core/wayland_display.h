// The Wayland socket name that WebKit's sandbox can follow: it binds only
// $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY into the web process, so a full path there leaves the page
// without a display and the whole shell ends in a trap.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace halvix::platform {

struct WaylandDisplayEnv {
  std::optional<std::string> wayland_display;  // WAYLAND_DISPLAY
  std::optional<std::string> runtime_dir;      // XDG_RUNTIME_DIR
  std::optional<std::string> gdk_backend;      // GDK_BACKEND
  bool web_sandbox = true;                     // false when the user turned WebKit's sandbox off
};

struct WaylandDisplayChoice {
  enum class Kind { Keep, UseRelative, Refuse };
  Kind kind = Kind::Keep;
  std::string value;  // the relative name (UseRelative) or the message (Refuse)
};

// Maps a path to the one it stands for (symbolic links followed where they exist).
using PathResolver = std::function<std::filesystem::path(const std::filesystem::path&)>;

// A relative name, or no Wayland use at all, is kept. A full path inside the runtime folder becomes
// the name relative to it; one elsewhere (or with no usable runtime folder) is refused with a text
// that says what to set. Both paths are compared as the resolver maps them. Without the sandbox
// nothing needs to reach the socket by name, and a full path is kept as it is.
WaylandDisplayChoice choose_wayland_display(const WaylandDisplayEnv& env, const PathResolver& resolve);

// The same for this process's environment, resolving with std::filesystem::weakly_canonical;
// UseRelative is applied to WAYLAND_DISPLAY here. Call before GTK starts.
WaylandDisplayChoice settle_wayland_display();

}  // namespace halvix::platform
