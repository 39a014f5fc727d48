// The Wayland socket name that WebKit's sandbox can follow.
#include "platform/core/wayland_display.h"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "platform/core/web_sandbox_switch.h"

namespace halvix::platform {
namespace {

namespace fs = std::filesystem;

// GTK tries the backends GDK_BACKEND lists (comma-separated, "*" for any); unset means any.
bool may_use_wayland(const std::optional<std::string>& gdk_backend) {
  // An unset or empty value allows Wayland. For example, "x11,wayland" matches at its second
  // entry, while "x11" reaches the end and returns false.
  if (!gdk_backend || gdk_backend->empty()) return true;
  std::string_view rest = *gdk_backend;
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    if (entry == "wayland" || entry == "*") return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Unlike read_env_var, this does no UTF-8 check.
std::optional<std::string> read_env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

WaylandDisplayChoice choose_wayland_display(const WaylandDisplayEnv& env, const PathResolver& resolve) {
  using Kind = WaylandDisplayChoice::Kind;
  // The display is kept when it is unset or relative, when GTK may not use Wayland, or when the
  // sandbox is off.
  if (!env.wayland_display || !env.wayland_display->starts_with('/') || !may_use_wayland(env.gdk_backend) ||
      !env.web_sandbox)
    return {Kind::Keep, {}};
  // Comparisons use the resolved, normalized path; the messages quote the user's raw text.
  const fs::path socket = resolve(fs::path(*env.wayland_display).lexically_normal());
  const std::string& display = *env.wayland_display;
  const std::string folder = fs::path(display).lexically_normal().parent_path().string();
  const std::string sandbox =
      ": web pages run in a sandbox that reaches the Wayland socket only inside XDG_RUNTIME_DIR. ";
  // A missing or relative XDG_RUNTIME_DIR gives nothing to be relative to, so the full path is
  // refused.
  if (!env.runtime_dir || !env.runtime_dir->starts_with('/'))
    return {Kind::Refuse, "WAYLAND_DISPLAY is the full path " + display + " and XDG_RUNTIME_DIR is " +
                              (env.runtime_dir ? "not a full path" : "not set") + sandbox +
                              "Set XDG_RUNTIME_DIR to the socket's folder (" + folder + ")."};
  const fs::path runtime = resolve(fs::path(*env.runtime_dir).lexically_normal());
  const fs::path relative = socket.lexically_relative(runtime);
  // For example, socket /run/user/1000/wayland-0 with runtime /run/user/1000 gives "wayland-0". A
  // socket equal to the runtime folder gives ".", one outside starts with "..", and an empty
  // result means the paths cannot be related; all three are refused.
  if (!relative.empty() && relative != "." && *relative.begin() != "..") return {Kind::UseRelative, relative.string()};
  return {Kind::Refuse, "WAYLAND_DISPLAY is " + display + ", outside XDG_RUNTIME_DIR (" + *env.runtime_dir + ")" +
                            sandbox + "Set WAYLAND_DISPLAY to the socket's name in " + *env.runtime_dir +
                            " (such as wayland-0), or XDG_RUNTIME_DIR to the socket's folder (" + folder + ")."};
}

WaylandDisplayChoice settle_wayland_display() {
  const WaylandDisplayEnv env{read_env("WAYLAND_DISPLAY"), read_env("XDG_RUNTIME_DIR"), read_env("GDK_BACKEND"),
                              !web_sandbox_turned_off()};
  // The resolver falls back to the unresolved path when weakly_canonical reports an error.
  auto choice = choose_wayland_display(env, [](const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::weakly_canonical(path, ec);
    return ec ? path : resolved;
  });
  // Only UseRelative changes the environment; a Refuse result is left for the caller to report.
  if (choice.kind == WaylandDisplayChoice::Kind::UseRelative) setenv("WAYLAND_DISPLAY", choice.value.c_str(), 1);
  return choice;
}

}  // namespace halvix::platform
