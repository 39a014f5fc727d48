// The navigation policy as pure tests on addresses, over the edition's built-in host tables.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"

namespace halvix::shell {

// The scheme under which the platform serves the application's own pages.
inline constexpr std::string_view APP_SCHEME = "halvix";

// The edition's host tables (config/host_tables.json), parsed once and never changed.
struct HostTables {
  std::vector<std::string> sign_in_hosts;        // SIGN_IN_HOSTS
  std::vector<std::string> identity_page_hosts;  // IDENTITY_PAGE_HOSTS
  std::vector<std::string> payment_hosts;        // PAYMENT_HOSTS
  std::string membership_domain_suffix;          // MEMBERSHIP_DOMAIN_SUFFIX
  std::string backend_domain_suffix;             // BACKEND_DOMAIN_SUFFIX
  std::string popup_close_host;                  // POPUP_CLOSE_HOST
};

// Thread-safe: built on first use.
const HostTables& host_tables();

bool is_sign_in_host(std::string_view host);
bool is_identity_page_host(std::string_view host);
// Strictly below the backend suffix: at least one character before its leading dot.
bool is_backend_host(std::string_view host);

// https and mailto: handed to the system browser when the window may not show them.
bool is_external_scheme(const url::Url& address);
bool may_navigate_in_place(const url::Url& address, const std::optional<url::Url>& app_url);
bool is_allowed_in_app(const url::Url& address, const std::optional<url::Url>& app_url);
bool is_payment_host(std::string_view host);
// For an app host "app.D" with a dot in D: {D, "www.D"}; otherwise empty.
std::vector<std::string> apex_hosts(const url::Url& app_url);
bool is_apex_host(const std::optional<url::Url>& app_url, std::string_view host);
// An https address on the app host (any port, path, query or fragment).
bool is_app_host(const url::Url& address, const std::optional<url::Url>& app_url);

}  // namespace halvix::shell
