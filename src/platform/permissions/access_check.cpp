// The access check: invoke key, caller kind, denied and allowed grants, grant-free passes, route.
#include "platform/permissions/access_check.h"

#include <algorithm>

namespace halvix::permissions {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Compares without an early exit so the key cannot be guessed byte by byte from timing.
bool same_key(std::string_view given, std::string_view expected) {
  // A length mismatch starts diff at 1, so a key that is only a prefix of the expected one still
  // fails. The loop always runs over the expected length, and past the end of the given key it
  // XORs a byte with its own complement to stay nonzero. For example, "ab" against "abc" gives
  // diff 1, then 0xFF at i=2, so the result is false.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    diff |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : ~expected[i]));
  }
  return diff == 0;
}

// A local-origin grant fits only local callers. A remote-origin grant fits only non-local callers
// whose address parsed, and its pattern is tested against the caller's full href.
bool origin_matches(const CallerOrigin& origin, bool local, const std::optional<CallerAddress>& caller) {
  if (std::holds_alternative<LocalOrigin>(origin)) return local;
  if (local || !caller) return false;
  return std::get<RemoteOrigin>(origin).address.matches(caller->href);
}

bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const GlobPattern& p) { return p.matches(label); });
}

// "plugin:fs|read" gives plugin "fs" and command "read". "plugin:fs" gives plugin "fs" and an
// empty command. "greet" has no prefix and becomes an app route.
std::variant<ServiceRoute, AppRoute> route_of(std::string_view command) {
  if (!command.starts_with(kPluginPrefix)) return AppRoute{command};
  auto rest = command.substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return ServiceRoute{rest, {}};
  return ServiceRoute{rest.substr(0, bar), rest.substr(bar + 1)};
}

}  // namespace

// An address that did not parse is never local.
bool is_local_caller(const std::optional<CallerAddress>& caller, const AppOrigin& app) {
  if (!caller) return false;
  // The app's own scheme and host (or both hostless); this is also the front-end address, so the
  // scheme-host-port rule adds nothing beyond the port.
  if (caller->scheme == app.scheme && caller->host == app.host && caller->port == app.port) return true;
  // A registered custom scheme makes the caller local on its scheme alone, whatever its host or
  // port.
  return std::find(app.custom_schemes.begin(), app.custom_schemes.end(), caller->scheme) != app.custom_schemes.end();
}

AccessDecision check_access(const AccessTables& tables, const AccessRequest& request, const AppOrigin& app) {
  // The key is checked before any table is read, so a wrong key gets no answer at all rather than
  // a refusal.
  if (!same_key(request.invoke_key, request.expected_key)) return Dropped{kWrongInvokeKeyLine};

  const bool local = is_local_caller(request.caller, app);

  // A denial needs only an origin match, with no window or webview label. When one matches, the
  // grants are skipped and no grant can be resolved.
  bool denied = false;
  if (auto it = tables.denied.find(request.command); it != tables.denied.end()) {
    denied = std::any_of(it->second.begin(), it->second.end(),
                         [&](const CommandGrant& g) { return origin_matches(g.origin, local, request.caller); });
  }

  std::vector<const CommandGrant*> resolved;
  if (!denied) {
    if (auto it = tables.grants.find(request.command); it != tables.grants.end()) {
      for (const CommandGrant& grant : it->second) {
        if (!origin_matches(grant.origin, local, request.caller)) continue;
        if (any_matches(grant.webviews, request.webview_label) || any_matches(grant.windows, request.window_label)) {
          resolved.push_back(&grant);
        }
      }
    }
  }

  // With no grant, only two cases pass: an app command from a local caller when the app declares
  // no ACL, or the channel-data command from any caller. Either is admitted with an empty grant
  // list.
  if (resolved.empty()) {
    const bool app_command = !request.command.starts_with(kPluginPrefix);
    const bool passes = (app_command && local && !tables.app_acl) || request.command == kChannelDataCommand;
    if (!passes) return Refused{not_allowed_text(request.command)};
  }
  return Admitted{std::move(resolved), route_of(request.command)};
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string plugin_not_found_text(std::string_view plugin) { return "plugin " + std::string(plugin) + " not found"; }

std::string command_not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace halvix::permissions
