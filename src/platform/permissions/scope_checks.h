// Scope checks of the two services that read scopes: the HTTP client's fetch and the opener's open_url.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "platform/base/result.h"
#include "platform/permissions/access_tables.h"
#include "platform/permissions/url_pattern.h"

namespace halvix::permissions {

// The address must match an allowed URL pattern of the matched grants' scopes (or the service's
// global scope) and no denied one. Refusal: "url not allowed on the configured scope: " + address.
Result<void> check_fetch_scope(const AccessTables& tables, std::span<const CommandGrant* const> grants,
                               std::string_view address);
// The same on an address already parsed: the one that is then fetched.
Result<void> check_fetch_scope(const AccessTables& tables, std::span<const CommandGrant* const> grants,
                               const url::Url& address);

// Wildcard patterns over the whole address text; an entry without "app" matches only a request
// that names no application. Refusal: "Not allowed to open url " + address (+ " with " + app).
Result<void> check_open_url_scope(const AccessTables& tables, std::span<const CommandGrant* const> grants,
                                  std::string_view address, std::optional<std::string_view> with);

// The HTTP client's reading of one scope pattern: a path left empty, out or "/", and a query or
// fragment left empty or out, stand for "*".
Result<UrlPatternInit> http_scope_pattern(std::string_view text);

}  // namespace halvix::permissions
