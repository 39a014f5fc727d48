// Host rules: which addresses load in the main window, go to the system browser, or count as the app.
#include "lib/host_rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/embedded.h"

// Declares the compiled-in text that parse_tables reads through HALVIX_EMBEDDED_TEXT.
HALVIX_DECLARE_EMBEDDED(host_tables_json);

namespace halvix::shell {
namespace {

// The tables are compiled in; a malformed file is a build fault, caught by the tests.
[[noreturn]] void bad_tables(const char* what) {
  // Prints the failing key or reason and aborts, so no caller ever sees partly filled tables.
  std::fprintf(stderr, "built-in host tables: %s\n", what);
  std::abort();
}

// The key must hold an array whose elements are all strings; a missing key, a non-array or any
// non-string element aborts with the key name, and element order is kept.
std::vector<std::string> string_list(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) bad_tables(key);
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) bad_tables(key);
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Same rule for a single string value: missing or not a string aborts with the key name.
std::string string_value(const nlohmann::json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) bad_tables(key);
  return it->get<std::string>();
}

HostTables parse_tables() {
  const std::string_view text = HALVIX_EMBEDDED_TEXT(host_tables_json);
  // With allow_exceptions false a syntax error yields a discarded value instead of throwing, and
  // the is_object test rejects it.
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) bad_tables("not a JSON object");
  // Aggregate initialisation: the argument order must match HostTables' field order, and the
  // braced list evaluates left to right, so the first bad key in this order is the one reported.
  return HostTables{string_list(doc, "SIGN_IN_HOSTS"),
                    string_list(doc, "IDENTITY_PAGE_HOSTS"),
                    string_list(doc, "PAYMENT_HOSTS"),
                    string_value(doc, "MEMBERSHIP_DOMAIN_SUFFIX"),
                    string_value(doc, "BACKEND_DOMAIN_SUFFIX"),
                    string_value(doc, "POPUP_CLOSE_HOST")};
}

// Exact, case-sensitive comparison of the whole host text.
bool contains(const std::vector<std::string>& rows, std::string_view host) {
  return std::find(rows.begin(), rows.end(), host) != rows.end();
}

// None both when there is no app address and when it has no host.
std::optional<std::string_view> app_host(const std::optional<url::Url>& app_url) {
  if (!app_url) return std::nullopt;
  return app_url->host();
}

}  // namespace

const HostTables& host_tables() {
  // Function-local static: parsed on the first call and shared by every later call; malformed
  // tables abort on that first call.
  static const HostTables tables = parse_tables();
  return tables;
}

bool is_sign_in_host(std::string_view host) { return contains(host_tables().sign_in_hosts, host); }

bool is_identity_page_host(std::string_view host) { return contains(host_tables().identity_page_hosts, host); }

bool is_backend_host(std::string_view host) {
  const std::string& suffix = host_tables().backend_domain_suffix;
  // For suffix S, "a" followed by S passes, but S alone fails because the host must be strictly
  // longer than the suffix.
  return host.size() > suffix.size() && host.ends_with(suffix);
}

bool is_external_scheme(const url::Url& address) {
  const auto scheme = address.scheme();
  return scheme == "https" || scheme == "mailto";
}

bool may_navigate_in_place(const url::Url& address, const std::optional<url::Url>& app_url) {
  // Without an app address this is is_allowed_in_app with no app: about, blob, data, APP_SCHEME
  // and asset. With one, every https address loads in place whatever its host, and mailto and all
  // other schemes are cancelled.
  if (!app_url) return is_allowed_in_app(address, std::nullopt);
  const auto scheme = address.scheme();
  return scheme == "https" || scheme == "about" || scheme == "blob" || scheme == "data";
}

bool is_allowed_in_app(const url::Url& address, const std::optional<url::Url>& app_url) {
  const auto scheme = address.scheme();
  if (scheme == "about" || scheme == "blob" || scheme == "data") return true;
  // Local pages load only when the app has no web address.
  if (scheme == APP_SCHEME || scheme == "asset") return !app_url.has_value();
  if (scheme != "https") return false;

  // An https host is then tested in order: the app host itself, sign-in, backend, payment, apex.
  // No app address or no host gives false.
  const auto own = app_host(app_url);
  const auto host = address.host();
  if (!own || !host) return false;
  if (*host == *own) return true;
  if (is_sign_in_host(*host)) return true;
  if (is_backend_host(*host)) return true;
  if (is_payment_host(*host)) return true;
  return is_apex_host(app_url, *host);
}

bool is_payment_host(std::string_view host) {
  const HostTables& t = host_tables();
  // Plain ends_with without the length check of is_backend_host.
  if (contains(t.payment_hosts, host)) return true;
  // Unlike the backend suffix, the bare suffix itself counts.
  return host.ends_with(t.membership_domain_suffix);
}

std::vector<std::string> apex_hosts(const url::Url& app_url) {
  const auto host = app_url.host();
  if (!host || !host->starts_with("app.")) return {};
  const std::string_view rest = host->substr(4);
  if (rest.empty() || rest.find('.') == std::string_view::npos) return {};
  return {std::string(rest), "www." + std::string(rest)};
}

bool is_apex_host(const std::optional<url::Url>& app_url, std::string_view host) {
  if (!app_url) return false;
  const auto apex = apex_hosts(*app_url);
  return contains(apex, host);
}

bool is_app_host(const url::Url& address, const std::optional<url::Url>& app_url) {
  // Only the scheme and the host are compared; path, query and fragment play no part.
  if (address.scheme() != "https") return false;
  const auto own = app_host(app_url);
  const auto host = address.host();
  return own && host && *own == *host;
}

}  // namespace halvix::shell
