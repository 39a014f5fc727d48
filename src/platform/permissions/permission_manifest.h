// The permission catalogues: per platform component, its allow-/deny- entries and default set.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace halvix::permissions {

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;
  std::vector<std::string> commands_denied;
  std::optional<std::vector<nlohmann::json>> scope_allowed;
  std::optional<std::vector<nlohmann::json>> scope_denied;
  // Room the model keeps; nothing in this configuration sets them.
  std::optional<std::vector<std::uint8_t>> platforms;
  std::optional<std::uint64_t> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;  // stored order, not key order
};

struct PluginPermissions {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry, std::less<>> entries;
  std::map<std::string, PermissionGroup, std::less<>> named_sets;
  std::optional<nlohmann::json> extra;
};

// Keyed by catalogue id; std::string's ordering is byte order with the shorter key first.
using PermissionManifests = std::map<std::string, PluginPermissions, std::less<>>;

// "allow-"/"deny-" + the command name with every "_" turned into "-".
std::string permission_identifier(std::string_view prefix, std::string_view command);

// Builds the catalogues from their declarative list (the catalogues.json form).
Result<PermissionManifests> parse_manifests(const nlohmann::json& list);

}  // namespace halvix::permissions
