// COMMAND_GRANTS and COMMAND_SCOPES: which caller may run which command, under which scope.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/permissions/glob_pattern.h"
#include "platform/permissions/permission_manifest.h"

namespace halvix::permissions {

using ScopeId = std::uint64_t;

struct ScopeRecord {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};
using CommandScopes = std::map<ScopeId, ScopeRecord>;

// A local grant admits pages on the application's own scheme; a remote grant admits remote
// pages whose full address matches its pattern.
struct LocalOrigin {};
struct RemoteOrigin {
  GlobPattern address;
};
using CallerOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
  std::optional<ScopeId> scope;
  std::vector<GlobPattern> windows;
  std::vector<GlobPattern> webviews;
  CallerOrigin origin;
};

// Command text ("plugin:window|title", or a bare application command) -> its grants, in order.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

struct GrantTables {
  CommandGrants allowed;
  CommandGrants denied;
};

// Resolves the grants.json form against the catalogues: each source names a permission or a
// set ("catalogue:identifier"); every command its entries allow becomes a grant of its key.
Result<GrantTables> parse_grants(const nlohmann::json& spec, const PermissionManifests& manifests);

// The scopes.json form: named pattern lists and records that allow one of them.
Result<CommandScopes> parse_scopes(const nlohmann::json& spec);

// The plugin name a catalogue id stands for in command texts ("core:window" -> "window").
std::string_view plugin_name_of(std::string_view catalogue_id);

}  // namespace halvix::permissions
