// The access tables handed to the platform's permission checker, and their one-time build.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>

#include "platform/base/result.h"
#include "platform/permissions/command_grants.h"
#include "platform/permissions/permission_manifest.h"

namespace halvix::permissions {

// One scope's elements converted into a service's own form, made on the first read and kept.
class ScopeCache {
 public:
  // make: () -> Result<T>. A failed conversion is not kept, so the next read tries again.
  template <class T, class Make>
  Result<std::shared_ptr<const T>> get_or_make(Make&& make) const {
    std::lock_guard lock(mutex_);
    if (value_ && type_ == std::type_index(typeid(T))) return std::static_pointer_cast<const T>(value_);
    Result<T> made = make();
    if (!made) return made.error();
    auto value = std::make_shared<const T>(std::move(made).value());
    value_ = value;
    type_ = std::type_index(typeid(T));
    return std::shared_ptr<const T>(value);
  }

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const void> value_;
  mutable std::type_index type_ = std::type_index(typeid(void));
};

struct AccessTables {
  PermissionManifests manifests;         // PERMISSION_MANIFESTS
  CommandGrants grants;                  // COMMAND_GRANTS
  CommandGrants denied;                  // the denied-command table
  CommandScopes scopes;                  // COMMAND_SCOPES
  std::map<std::string, ScopeRecord, std::less<>> global_scopes;  // per service; empty here
  bool app_acl = false;                  // the application declares permissions for its own commands

  // One cache per key of scopes. The global scopes (empty here) are converted on each read.
  std::map<ScopeId, ScopeCache> scope_caches;
};

// Parses the three declarative files into tables; exposed for tests with other data.
Result<std::shared_ptr<const AccessTables>> build_access_tables_from(std::string_view catalogues_json,
                                                                     std::string_view grants_json,
                                                                     std::string_view scopes_json);
// The built-in tables, from the data compiled into this library.
Result<std::shared_ptr<const AccessTables>> build_access_tables();

}  // namespace halvix::permissions
