// Builds PERMISSION_MANIFESTS from the declarative catalogue list.
#include "platform/permissions/permission_manifest.h"

#include <algorithm>

namespace halvix::permissions {

// ("allow", "set_title") gives "allow-set-title". Only underscores change; case and every other
// character stay as they are.
std::string permission_identifier(std::string_view prefix, std::string_view command) {
  std::string id(prefix);
  id += '-';
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

namespace {

// Anything that is not an array, or any item that is not a string, fails with the same message
// naming what.
Result<std::vector<std::string>> string_list(const nlohmann::json& value, std::string_view what) {
  if (!value.is_array()) return Error{std::string(what) + ": expected a list of texts"};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    if (!item.is_string()) return Error{std::string(what) + ": expected a list of texts"};
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<void> insert_unique(PluginPermissions& catalogue, PermissionEntry entry, const std::string& id) {
  // The key is copied before entry is moved away, so it can still be used in the error message.
  std::string key = entry.identifier;
  if (!catalogue.entries.emplace(key, std::move(entry)).second) {
    return Error{"permission catalogue " + id + ": entry " + key + " repeats"};
  }
  return {};
}

// A missing "commands" or "default" counts as an empty list. Every command produces two entries,
// allow-<command> and deny-<command>, each naming just that command.
Result<PluginPermissions> parse_catalogue(const nlohmann::json& item, const std::string& id) {
  auto commands = string_list(item.value("commands", nlohmann::json::array()), "commands of " + id);
  if (!commands) return commands.error();
  auto defaults = string_list(item.value("default", nlohmann::json::array()), "default set of " + id);
  if (!defaults) return defaults.error();

  PluginPermissions catalogue;
  // A default set is created even when the list is empty, so resolve treats "default" as this set
  // for every catalogue built here.
  catalogue.default_set = PermissionGroup{"default", "", std::move(*defaults)};
  for (const auto& command : *commands) {
    PermissionEntry allow;
    allow.identifier = permission_identifier("allow", command);
    allow.commands_allowed = {command};
    // "set_title" and "set-title" produce the same identifier, so the second command's allow-
    // entry is refused as a repeat.
    if (auto r = insert_unique(catalogue, std::move(allow), id); !r) return r.error();
    PermissionEntry deny;
    deny.identifier = permission_identifier("deny", command);
    deny.commands_denied = {command};
    if (auto r = insert_unique(catalogue, std::move(deny), id); !r) return r.error();
  }
  // Entries that carry only a scope and name no command.
  for (const auto& extra : item.value("scope_entries", nlohmann::json::array())) {
    if (!extra.is_object() || !extra.contains("identifier") || !extra["identifier"].is_string()) {
      return Error{"permission catalogue " + id + ": malformed scope entry"};
    }
    PermissionEntry entry;
    entry.identifier = extra["identifier"].get<std::string>();
    // nlohmann's get throws, rather than returning an Error, when the value is not an array.
    if (extra.contains("scope_allowed")) entry.scope_allowed = extra["scope_allowed"].get<std::vector<nlohmann::json>>();
    if (extra.contains("scope_denied")) entry.scope_denied = extra["scope_denied"].get<std::vector<nlohmann::json>>();
    if (auto r = insert_unique(catalogue, std::move(entry), id); !r) return r.error();
  }
  return catalogue;
}

// Local names of a default set must be entries of the same catalogue; qualified names
// ("other:default") must name a set of a catalogue in the table.
Result<void> check_default_sets(const PermissionManifests& manifests) {
  // This runs only after every catalogue is in the table, because a qualified name may refer to a
  // catalogue listed later.
  for (const auto& [id, catalogue] : manifests) {
    if (!catalogue.default_set) continue;
    for (const auto& name : catalogue.default_set->permissions) {
      auto colon = name.rfind(':');
      if (colon == std::string::npos) {
        // An unqualified name must be an entry of the same catalogue. Named sets are not looked at
        // here.
        if (!catalogue.entries.contains(name)) {
          return Error{"permission catalogue " + id + ": default set names unknown entry " + name};
        }
        continue;
      }
      auto other = manifests.find(std::string_view(name).substr(0, colon));
      // A qualified name passes only if its local part is exactly "default" and the target has a
      // default set. "other:allow-x" is refused here even when that entry exists.
      if (other == manifests.end() || name.substr(colon + 1) != "default" || !other->second.default_set) {
        return Error{"permission catalogue " + id + ": default set names unknown set " + name};
      }
    }
  }
  return {};
}

}  // namespace

Result<PermissionManifests> parse_manifests(const nlohmann::json& list) {
  // Each item needs a string "id". A repeated id is an error, and the default sets are checked
  // once the whole list has been read.
  if (!list.is_array()) return Error{"permission catalogues: expected a list"};
  PermissionManifests manifests;
  for (const auto& item : list) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string()) {
      return Error{"permission catalogues: an entry without an id"};
    }
    auto id = item["id"].get<std::string>();
    auto catalogue = parse_catalogue(item, id);
    if (!catalogue) return catalogue.error();
    if (!manifests.emplace(id, std::move(*catalogue)).second) {
      return Error{"permission catalogues: " + id + " repeats"};
    }
  }
  if (auto r = check_default_sets(manifests); !r) return r.error();
  return manifests;
}

}  // namespace halvix::permissions
