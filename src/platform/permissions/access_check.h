// The access decision for one page command, made from the access tables alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/permissions/access_tables.h"

namespace halvix::url {
class Url;
}

namespace halvix::permissions {

// The caller's address as the parser serialises it (scheme lower case, host as serialised).
struct CallerAddress {
  std::string_view href;
  std::string_view scheme;
  std::optional<std::string_view> host;
  std::optional<std::uint16_t> port;
};
// Views into url; url must outlive the result.
CallerAddress caller_address(const url::Url& url);

// Where the application's local pages live: its own scheme and host, and any further custom
// schemes it registers (none in this edition).
struct AppOrigin {
  std::string_view scheme;
  std::optional<std::string_view> host;
  std::optional<std::uint16_t> port;
  std::span<const std::string_view> custom_schemes;
};
inline constexpr AppOrigin kAppOrigin{"halvix", "localhost", std::nullopt, {}};

// The platform's own channel-data command, which passes without a grant from any caller.
inline constexpr std::string_view kChannelDataCommand = "plugin:__halvix|fetch_channel_data";

struct AccessRequest {
  std::string_view invoke_key;    // as the request carries it
  std::string_view expected_key;  // generated for this launch
  std::string_view command;
  std::string_view webview_label;
  std::string_view window_label;
  std::optional<CallerAddress> caller;  // nullopt: an address that does not parse (e.g. Origin "null")
};

// Dropped: no answer at all; the bridge writes log_line to standard error.
struct Dropped {
  std::string_view log_line;
};
struct Refused {
  std::string text;
};
struct ServiceRoute {
  std::string_view plugin;   // between "plugin:" and the first "|"
  std::string_view command;  // after that "|"
};
struct AppRoute {
  std::string_view command;
};
struct Admitted {
  std::vector<const CommandGrant*> grants;  // the matched grants, in list order; may be empty
  std::variant<ServiceRoute, AppRoute> route;
};
using AccessDecision = std::variant<Dropped, Refused, Admitted>;

inline constexpr std::string_view kWrongInvokeKeyLine = "page command dropped: the request carries a wrong invoke key";

bool is_local_caller(const std::optional<CallerAddress>& caller, const AppOrigin& app);

// Views in the result point into request.command and the tables.
AccessDecision check_access(const AccessTables& tables, const AccessRequest& request,
                            const AppOrigin& app = kAppOrigin);

// Rejection texts for admitted commands that find no handler.
std::string plugin_not_found_text(std::string_view plugin);
std::string command_not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);

}  // namespace halvix::permissions
