// The platform services behind the access check: the named ones the shell registers (page-side
// HTTP client, system-browser opener, updater) and the core services every application has.
// Their page commands run only after the access check admitted them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/core/app.h"
#include "platform/http/http_client.h"

namespace halvix::platform {

// fetch runs the request on a worker thread with a client made from these options.
Plugin http_service(http::ClientOptions options = {});
// open_url, and the click script that sends links meant for a new window to it.
Plugin opener_service();
// No page commands: none of the updater's is ever granted.
Plugin updater_service();

// The opener's page script (document start, top frame; uses the bridge).
std::string_view opener_click_script();

// The core services, registered by the platform itself: app, event, image, menu, path, resources,
// webview, window.
std::span<const std::string_view> core_service_names();
bool is_core_service(std::string_view plugin);
// Runs one admitted command of a core service; call.command is the part after "|". Replies once.
void run_core_command(std::string_view plugin, CommandCall& call);

// The answer to a command that this platform does not implement.
std::string not_available_text(std::string_view plugin, std::string_view command);

}  // namespace halvix::platform
