// Builds the access tables from the permission data compiled into the library.
#include "platform/permissions/access_tables.h"

#include <set>
#include <span>

#include "platform/base/embedded.h"

HALVIX_DECLARE_EMBEDDED(halvix_permissions_catalogues);
HALVIX_DECLARE_EMBEDDED(halvix_permissions_grants);
HALVIX_DECLARE_EMBEDDED(halvix_permissions_scopes);

namespace halvix::permissions {
namespace {

// Every scope id a grant carries is a key of the scope table, and every key is carried once.
Result<void> check_scope_ids(const CommandGrants& grants, const CommandScopes& scopes) {
  // The ids carried so far; a repeat fails the insert, so two grants sharing one scope record are
  // rejected.
  std::set<ScopeId> carried;
  for (const auto& [key, list] : grants) {
    for (const auto& grant : list) {
      if (!grant.scope) continue;
      if (!scopes.contains(*grant.scope)) {
        return Error{"command grants: " + key + " names missing scope " + std::to_string(*grant.scope)};
      }
      if (!carried.insert(*grant.scope).second) {
        return Error{"command grants: scope " + std::to_string(*grant.scope) + " is carried twice"};
      }
    }
  }
  // Every carried id was already found in the scope table, so matching sizes mean no scope key is
  // left unclaimed. For example, grants carrying 1 and 2 against scope keys 1, 2 and 3 give sizes
  // 2 and 3, which is an error.
  if (carried.size() != scopes.size()) return Error{"command scopes: a record no grant carries"};
  return {};
}

}  // namespace

Result<std::shared_ptr<const AccessTables>> build_access_tables_from(std::string_view catalogues_json,
                                                                     std::string_view grants_json,
                                                                     std::string_view scopes_json) {
  // Parsing with no callback and exceptions off yields a discarded value instead of throwing; all
  // three are tested together.
  auto catalogues = nlohmann::json::parse(catalogues_json, nullptr, false);
  auto grants = nlohmann::json::parse(grants_json, nullptr, false);
  auto scopes = nlohmann::json::parse(scopes_json, nullptr, false);
  if (catalogues.is_discarded() || grants.is_discarded() || scopes.is_discarded()) {
    return Error{"permission data is not valid JSON"};
  }
  auto tables = std::make_shared<AccessTables>();
  // Any nlohmann::json exception raised while the values are read into tables is turned into an
  // error here.
  try {
    auto manifests = parse_manifests(catalogues);
    if (!manifests) return manifests.error();
    tables->manifests = std::move(*manifests);
    // Grants are parsed after the manifests because they are read against them.
    auto grant_tables = parse_grants(grants, tables->manifests);
    if (!grant_tables) return grant_tables.error();
    tables->grants = std::move(grant_tables->allowed);
    tables->denied = std::move(grant_tables->denied);
    auto scope_table = parse_scopes(scopes);
    if (!scope_table) return scope_table.error();
    tables->scopes = std::move(*scope_table);
  } catch (const nlohmann::json::exception& e) {
    return Error{std::string("permission data has the wrong shape: ") + e.what()};
  }
  // Runs only once both the grant and scope tables exist.
  if (auto r = check_scope_ids(tables->grants, tables->scopes); !r) return r.error();
  // One empty cache per scope key, made now, because the tables are handed out as const and later
  // reads fill only the caches' own mutable state.
  for (const auto& [id, record] : tables->scopes) tables->scope_caches.try_emplace(id);
  return std::shared_ptr<const AccessTables>(std::move(tables));
}

Result<std::shared_ptr<const AccessTables>> build_access_tables() {
  return build_access_tables_from(HALVIX_EMBEDDED_TEXT(halvix_permissions_catalogues),
                                  HALVIX_EMBEDDED_TEXT(halvix_permissions_grants),
                                  HALVIX_EMBEDDED_TEXT(halvix_permissions_scopes));
}

}  // namespace halvix::permissions
