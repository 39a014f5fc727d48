// The page bridge: the script pages use to invoke commands and hear events, and the host side
// that checks and dispatches their requests.
#pragma once

#include <string>

#include "platform/core/app.h"

namespace halvix::platform {

// The document-start script that gives pages the invoke and event functions for this launch.
std::string bridge_page_script(const AppHandle& app);
// One message posted by a page; page_url is the address of the committed document of the window
// that sent it, as the backend reports it (never taken from the message). Empty: the sender cannot
// be told, and the caller is a page with no address, which no grant admits.
void handle_page_message(const AppHandle& app, const WindowRef& window, const std::string& body,
                         const std::string& page_url);
// Script that hands an emitted event to one listener of a page.
std::string event_delivery_script(const std::string& event, std::uint64_t listener_id, const std::string& payload_json);

}  // namespace halvix::platform
