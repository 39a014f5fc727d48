// The compiled-in configuration record that the platform owns for the life of the process.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/semver.h"
#include "platform/context/window_settings.h"

namespace halvix::permissions {
struct AccessTables;  // PERMISSION_MANIFESTS, COMMAND_GRANTS, COMMAND_SCOPES and the access data
}

namespace halvix::platform {

// Service name -> JSON value (e.g. "desktop-web", "updater").
using PluginSettings = std::map<std::string, nlohmann::json, std::less<>>;

struct SecuritySettings {
  std::optional<std::string> csp;  // none in this edition
  bool isolation_pattern = false;  // the page bridge in its plain mode
};

struct ShellConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> second_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::string frontend_dist;
  std::vector<std::string> icons;
  PluginSettings plugins;
};

struct PackageIdentity {
  std::string name;
  Semver version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// One page of the embedded front end: its path ("/index.html") and its brotli bytes.
struct EmbeddedAsset {
  std::string_view path;
  std::span<const unsigned char> compressed;
};

// The asset table: exact-path lookups, decompressed on each lookup; no CSP hashes.
class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  explicit EmbeddedAssets(std::span<const EmbeddedAsset> assets) : assets_(assets) {}
  std::optional<std::string> get(std::string_view path) const;
  std::span<const std::string> csp_hashes() const { return {}; }
  std::span<const std::string> csp_hashes_for(std::string_view) const { return {}; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// Resolves a request path of the application's own scheme: empty -> "index.html", then the path,
// path + ".html", path + "/index.html", and last "index.html" (all with a leading "/").
std::optional<std::string> resolve_app_page(const EmbeddedAssets& assets, std::string_view request_path);

struct WindowIcon {
  std::span<const unsigned char> rgba;  // constant data, never copied
  unsigned width = 0;
  unsigned height = 0;
  // The same image reduced to kWindowIconSizes (icon_sizes.h) at build time, constant data too, so
  // that starting never reads the full image; empty: the platform reduces it itself.
  std::span<const unsigned char> sizes;
};

struct BuiltInContext {
  ShellConfig config;
  EmbeddedAssets assets;
  WindowIcon default_window_icon;
  PackageIdentity package;
  std::shared_ptr<const permissions::AccessTables> access;  // null until the tables are built
};

}  // namespace halvix::platform
