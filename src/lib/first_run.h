// The first-run step: on the very first start the main window opens the first-run page.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/context/builtin_context.h"
#include "platform/core/app.h"
#include "platform/url/url.h"

namespace halvix::shell {

// Decides the main window's start address from the marker and the window-state file, and writes
// the marker when it is missing. Never fails: every file error is ignored.
void run_first_run_step(const platform::AppHandle& app, const url::Url& app_url,
                        platform::WindowSettings& main_settings);

// The configured first-run page with its query rebuilt and "utm_medium=mac" appended, or none
// when the setting is missing, not an https address, or not a page the app may show.
std::optional<url::Url> build_first_run_url(const platform::BuiltInContext& context, const url::Url& app_url);

// The decoded query pairs in order, without any pair named exactly "utm_medium".
std::vector<url::QueryPair> query_pairs_except_utm_medium(std::string_view query);

}  // namespace halvix::shell
