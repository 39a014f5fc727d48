// The page bridge. Pages get no bridge until the access tables and services are wired in.
#include "platform/core/bridge.h"

#include <nlohmann/json.hpp>

namespace halvix::platform {

std::string bridge_page_script(const AppHandle&) { return {}; }

void handle_page_message(const AppHandle&, const WindowRef&, const std::string&, const std::string&) {}

std::string event_delivery_script(const std::string& event, std::uint64_t listener_id, const std::string& payload_json) {
  return "window.__halvix_bridge && window.__halvix_bridge.deliver(" + nlohmann::json(event).dump() + "," +
         std::to_string(listener_id) + "," + payload_json + ");";
}

}  // namespace halvix::platform
