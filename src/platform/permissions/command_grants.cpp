// Builds COMMAND_GRANTS (and the denied table) from the catalogues, and COMMAND_SCOPES.
#include "platform/permissions/command_grants.h"

#include <set>

namespace halvix::permissions {

// Drops one leading "core:", so "core:window" gives "window". Any other id comes back unchanged,
// including "core" with no colon. The view points into the caller's text and is valid only while
// that text lives.
std::string_view plugin_name_of(std::string_view catalogue_id) {
  constexpr std::string_view core = "core:";
  if (catalogue_id.starts_with(core)) catalogue_id.remove_prefix(core.size());
  return catalogue_id;
}

namespace {

// One command found by resolve: its full table key (for example "plugin:window|title") and whether
// a deny list produced it. parse_grants uses the flag to choose between the denied and allowed
// tables.
struct ResolvedCommand {
  std::string key;
  bool denied;
};

// Walks a permission or set reference, depth first, in stored order.
Result<void> resolve(const PermissionManifests& manifests, std::string_view reference,
                     std::vector<ResolvedCommand>& out, int depth) {
  // Each nested set adds one to depth, so a chain nine sets deep is refused. This also ends a set
  // that lists itself, which would otherwise recurse forever.
  if (depth > 8) return Error{"permission sets nest too deeply at " + std::string(reference)};
  // rfind takes the last colon, so the catalogue id may itself contain colons:
  // "core:window:allow-x" splits into catalogue "core:window" and local "allow-x".
  auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return Error{"unqualified permission " + std::string(reference)};
  auto catalogue_id = reference.substr(0, colon);
  auto local = reference.substr(colon + 1);
  auto catalogue = manifests.find(catalogue_id);
  if (catalogue == manifests.end()) return Error{"unknown permission catalogue " + std::string(catalogue_id)};
  const PluginPermissions& perms = catalogue->second;

  const std::vector<std::string>* members = nullptr;
  // "default" means the default set only when the catalogue has one. Otherwise the name falls
  // through to the named sets and then to an entry called "default".
  if (local == "default" && perms.default_set) {
    members = &perms.default_set->permissions;
  } else if (auto set = perms.named_sets.find(local); set != perms.named_sets.end()) {
    members = &set->second.permissions;
  }
  if (members != nullptr) {
    for (const auto& member : *members) {
      // A member without a colon belongs to the set's own catalogue, so that catalogue's id is put
      // in front before recursing.
      std::string qualified = member.find(':') == std::string::npos ? std::string(catalogue_id) + ":" + member : member;
      if (auto r = resolve(manifests, qualified, out, depth + 1); !r) return r;
    }
    return {};
  }

  auto entry = perms.entries.find(local);
  if (entry == perms.entries.end()) return Error{"unknown permission " + std::string(reference)};
  // Keys use the plugin name, not the catalogue id: command "set_title" in catalogue "core:window"
  // becomes "plugin:window|set_title".
  std::string prefix = "plugin:" + std::string(plugin_name_of(catalogue_id)) + "|";
  // An entry's allowed commands are appended before its denied ones. Across the walk, out keeps
  // the order in which the sets list their members.
  for (const auto& command : entry->second.commands_allowed) out.push_back({prefix + command, false});
  for (const auto& command : entry->second.commands_denied) out.push_back({prefix + command, true});
  return {};
}

Result<std::vector<GlobPattern>> compile_all(const std::vector<std::string>& texts) {
  std::vector<GlobPattern> out;
  for (const auto& text : texts) {
    auto glob = GlobPattern::compile(text);
    if (!glob) return glob.error();
    out.push_back(std::move(*glob));
  }
  return out;
}

Result<CallerOrigin> parse_origin(const nlohmann::json& value) {
  if (value == "local") return CallerOrigin{LocalOrigin{}};
  if (value.is_object() && value.contains("remote") && value["remote"].is_string()) {
    auto glob = GlobPattern::compile(value["remote"].get<std::string>());
    if (!glob) return glob.error();
    return CallerOrigin{RemoteOrigin{std::move(*glob)}};
  }
  return Error{"command grants: unknown origin " + value.dump()};
}

}  // namespace

// A missing "windows" or "webviews" gives an empty list, and a missing "origin" means "local".
// "grants" must be present, because at() throws when it is absent.
Result<GrantTables> parse_grants(const nlohmann::json& spec, const PermissionManifests& manifests) {
  auto windows = spec.value("windows", std::vector<std::string>{});
  auto webviews = spec.value("webviews", std::vector<std::string>{});
  auto origin = parse_origin(spec.value("origin", nlohmann::json("local")));
  if (!origin) return origin.error();

  GrantTables tables;
  for (const auto& source : spec.at("grants")) {
    std::vector<ResolvedCommand> commands;
    // Each source resolves from depth 0 into a fresh list. The first failure ends the whole parse
    // and no tables are returned.
    if (auto r = resolve(manifests, source.at("permission").get<std::string>(), commands, 0); !r) return r.error();
    auto scopes = source.value("scopes", std::vector<ScopeId>{});
    // Scopes pair with the resolved commands by position. A source that lists scopes must list one
    // per command its permission expands to. For example, a set expanding to 3 commands with 2
    // scopes is refused.
    if (!scopes.empty() && scopes.size() != commands.size()) {
      return Error{"command grants: " + source.dump() + " lists " + std::to_string(scopes.size()) +
                   " scopes for " + std::to_string(commands.size()) + " commands"};
    }
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // Each grant owns its own compiled patterns.
      auto window_globs = compile_all(windows);
      if (!window_globs) return window_globs.error();
      auto webview_globs = compile_all(webviews);
      if (!webview_globs) return webview_globs.error();
      // Without scopes the grant has no scope. With scopes, command i takes scopes[i]. The origin
      // is copied into every grant.
      CommandGrant grant{scopes.empty() ? std::nullopt : std::optional<ScopeId>(scopes[i]), std::move(*window_globs),
                         std::move(*webview_globs), *origin};
      // One key can collect grants from several sources. They are appended in the order the
      // sources appear.
      auto& table = commands[i].denied ? tables.denied : tables.allowed;
      table[commands[i].key].push_back(std::move(grant));
    }
  }
  return tables;
}

Result<CommandScopes> parse_scopes(const nlohmann::json& spec) {
  const auto& lists = spec.at("lists");
  // Turns the list named by record[member] into scope elements, one {"url": pattern} object per
  // string. A record without that member yields an empty list, and a name missing from "lists" is
  // an error.
  auto elements = [&](const nlohmann::json& record, const char* member) -> Result<std::vector<nlohmann::json>> {
    std::vector<nlohmann::json> out;
    if (!record.contains(member)) return out;
    auto name = record[member].get<std::string>();
    if (!lists.contains(name)) return Error{"command scopes: unknown list " + name};
    for (const auto& pattern : lists[name]) {
      nlohmann::json element = nlohmann::json::object();  // a fresh object per element
      element["url"] = pattern.get<std::string>();
      out.push_back(std::move(element));
    }
    return out;
  };
  CommandScopes scopes;
  for (const auto& record : spec.at("records")) {
    auto id = record.at("id").get<ScopeId>();
    auto allow = elements(record, "allow");
    if (!allow) return allow.error();
    auto deny = elements(record, "deny");
    if (!deny) return deny.error();
    // emplace keeps the first record for an id and reports false on a second one. That repeat is
    // returned as an error instead of replacing the first record.
    if (!scopes.emplace(id, ScopeRecord{std::move(*allow), std::move(*deny)}).second) {
      return Error{"command scopes: id " + std::to_string(id) + " repeats"};
    }
  }
  return scopes;
}

}  // namespace halvix::permissions
