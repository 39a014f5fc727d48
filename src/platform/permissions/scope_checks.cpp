// Reads grant scopes through the per-id caches and applies them to fetch and open_url requests.
#include "platform/permissions/scope_checks.h"

#include <vector>

#include "platform/permissions/glob_pattern.h"
#include "platform/permissions/url_pattern.h"
#include "platform/url/url.h"

namespace halvix::permissions {
namespace {

// The compiled URL patterns of one scope record, split into allowed and denied.
struct HttpScope {
  std::vector<UrlPattern> allow;
  std::vector<UrlPattern> deny;
};

// A glob over the whole address text, plus an optional application name that the request must
// match.
struct OpenerEntry {
  GlobPattern url;
  std::optional<std::string> app;
};
struct OpenerScope {
  std::vector<OpenerEntry> allow;
  std::vector<OpenerEntry> deny;
};

// The element must be an object with a string "url". Any other members are ignored here.
Result<std::string> url_member(const nlohmann::json& element) {
  if (!element.is_object() || !element.contains("url") || !element["url"].is_string()) {
    return Error{"scope entry without a url: " + element.dump()};
  }
  return element["url"].get<std::string>();
}

// Each text goes through http_scope_pattern first, so an empty path, query or fragment becomes
// "*". It is then compiled, and the first bad pattern stops the loop with its text and the reason.
Result<std::vector<UrlPattern>> http_patterns(const std::vector<nlohmann::json>& elements) {
  std::vector<UrlPattern> out;
  for (const auto& element : elements) {
    auto text = url_member(element);
    if (!text) return text.error();
    auto init = http_scope_pattern(*text);
    if (!init) return init.error();
    auto pattern = UrlPattern::create(*init);
    if (!pattern) return Error{"invalid scope url pattern " + *text + ": " + pattern.error_text()};
    out.push_back(std::move(*pattern));
  }
  return out;
}

Result<HttpScope> to_http_scope(const ScopeRecord& record) {
  auto allow = http_patterns(record.allow);
  if (!allow) return allow.error();
  auto deny = http_patterns(record.deny);
  if (!deny) return deny.error();
  return HttpScope{std::move(*allow), std::move(*deny)};
}

Result<std::vector<OpenerEntry>> opener_entries(const std::vector<nlohmann::json>& elements) {
  std::vector<OpenerEntry> out;
  for (const auto& element : elements) {
    auto text = url_member(element);
    if (!text) return text.error();
    auto glob = GlobPattern::compile(*text);
    if (!glob) return glob.error();
    std::optional<std::string> app;
    // "app" is optional, but when it is present it must be a string.
    if (element.contains("app")) {
      if (!element["app"].is_string()) return Error{"scope entry with a malformed app: " + element.dump()};
      app = element["app"].get<std::string>();
    }
    out.push_back({std::move(*glob), std::move(app)});
  }
  return out;
}

Result<OpenerScope> to_opener_scope(const ScopeRecord& record) {
  auto allow = opener_entries(record.allow);
  if (!allow) return allow.error();
  auto deny = opener_entries(record.deny);
  if (!deny) return deny.error();
  return OpenerScope{std::move(*allow), std::move(*deny)};
}

// The converted scopes of the matched grants in grant order, then the service's global scope.
template <class T, class Convert>
Result<std::vector<std::shared_ptr<const T>>> read_scopes(const AccessTables& tables,
                                                          std::span<const CommandGrant* const> grants,
                                                          std::string_view service, Convert convert) {
  std::vector<std::shared_ptr<const T>> out;
  for (const CommandGrant* grant : grants) {
    // A grant without a scope adds nothing to the list.
    if (!grant->scope) continue;
    auto record = tables.scopes.find(*grant->scope);
    auto cache = tables.scope_caches.find(*grant->scope);
    // The scope id must have both a record and a cache slot. If either is missing, the whole read
    // fails instead of skipping that grant.
    if (record == tables.scopes.end() || cache == tables.scope_caches.end()) {
      return Error{"unknown scope " + std::to_string(*grant->scope)};
    }
    // The cache slot of this id is handed a maker that converts the record. Whatever it yields,
    // scope or error, is what this grant contributes.
    auto scope = cache->second.template get_or_make<T>([&] { return convert(record->second); });
    if (!scope) return scope.error();
    out.push_back(std::move(*scope));
  }
  // The global scope of the service is converted on every call, outside the cache, and placed
  // last.
  if (auto global = tables.global_scopes.find(service); global != tables.global_scopes.end()) {
    auto scope = convert(global->second);
    if (!scope) return scope.error();
    out.push_back(std::make_shared<const T>(std::move(*scope)));
  }
  return out;
}

// Refused when a denied pattern matches or no allowed one does. An address too long for a pattern to
// judge counts as matching a denied one and not an allowed one: a bound never opens the scope.
Result<void> address_in_scopes(const std::vector<std::shared_ptr<const HttpScope>>& scopes, const url::Url& address) {
  // Scans every pattern of one member in every scope. too_long_counts decides whether a
  // TooLongToJudge answer counts as a hit.
  auto any = [&](auto member, bool too_long_counts) {
    for (const auto& scope : scopes) {
      for (const auto& pattern : (*scope).*member) {
        const PatternMatch answer = pattern.test(address);
        if (answer == PatternMatch::Yes || (too_long_counts && answer == PatternMatch::TooLongToJudge)) return true;
      }
    }
    return false;
  };
  // Denied patterns are checked with too-long answers counting as a hit; allowed ones are checked
  // without. With no scopes at all, nothing is allowed and the address is refused. An address a
  // denied pattern cannot judge is refused even if an allowed pattern matches it.
  if (any(&HttpScope::deny, true) || !any(&HttpScope::allow, false)) {
    return Error{"url not allowed on the configured scope: " + address.href()};
  }
  return {};
}

}  // namespace

Result<UrlPatternInit> http_scope_pattern(std::string_view text) {
  auto init = parse_constructor_string(text);
  if (!init) return init.error();
  if (!init->pathname || init->pathname->empty() || *init->pathname == "/") init->pathname = "*";
  if (!init->search || init->search->empty()) init->search = "*";
  if (!init->hash || init->hash->empty()) init->hash = "*";
  return init;
}

Result<void> check_fetch_scope(const AccessTables& tables, std::span<const CommandGrant* const> grants,
                               std::string_view address) {
  // The scopes are read before the address is parsed, so a scope error is reported ahead of an
  // address that cannot be parsed.
  auto scopes = read_scopes<HttpScope>(tables, grants, "http", to_http_scope);
  if (!scopes) return scopes.error();
  auto parsed = url::parse_url(address);
  if (!parsed) return parsed.error();
  return address_in_scopes(*scopes, *parsed);
}

Result<void> check_fetch_scope(const AccessTables& tables, std::span<const CommandGrant* const> grants,
                               const url::Url& address) {
  // Nothing is parsed again, so the URL judged here is exactly the one the caller goes on to use.
  auto scopes = read_scopes<HttpScope>(tables, grants, "http", to_http_scope);
  if (!scopes) return scopes.error();
  return address_in_scopes(*scopes, address);
}

Result<void> check_open_url_scope(const AccessTables& tables, std::span<const CommandGrant* const> grants,
                                  std::string_view address, std::optional<std::string_view> with) {
  auto scopes = read_scopes<OpenerScope>(tables, grants, "opener", to_opener_scope);
  if (!scopes) return scopes.error();
  auto matches = [&](const OpenerEntry& entry) {
    // An entry that names an app fits only a request naming that same app. An entry without an app
    // fits only a request that names none: {url, app "x"} never fits a request without "with".
    const bool app_fits = entry.app ? (with && *with == *entry.app) : !with;
    return app_fits && entry.url.matches(address);
  };
  auto any = [&](auto member) {
    for (const auto& scope : *scopes) {
      for (const auto& entry : (*scope).*member) {
        if (matches(entry)) return true;
      }
    }
    return false;
  };
  // A denied entry wins over any allowed one. With no scopes at all, nothing fits allow, so the
  // address is refused.
  if (any(&OpenerScope::deny) || !any(&OpenerScope::allow)) {
    std::string text = "Not allowed to open url " + std::string(address);
    if (with) text += " with " + std::string(*with);
    return Error{std::move(text)};
  }
  return {};
}

}  // namespace halvix::permissions
