// The page script that turns plain clicks on outside links in the web app into new-window requests.
#pragma once

#include <string>
#include <vector>

#include "platform/url/url.h"

namespace halvix::shell {

// Each text as a double-quoted script string literal (backslashes and double quotes escaped).
std::vector<std::string> quote_hosts(const std::vector<std::string>& hosts);

// The interceptor for the main window, filled with the app's own and in-app host lists.
std::string build_link_interceptor_script(const url::Url& app_url);

}  // namespace halvix::shell
