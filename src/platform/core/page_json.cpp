// The bounded read of page JSON.
#include "platform/core/page_json.h"

namespace halvix::platform {

using nlohmann::json;

PageJson parse_page_json(std::string_view text) {
  PageJson page;
  // The parser keeps its own stack; containers past the bound are skipped as they are read and
  // never built.
  const json::parser_callback_t within_bound = [&page](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= kPageJsonMaxDepth) {
      page.too_deep = true;
      return false;
    }
    return true;
  };
  page.value = json::parse(text, within_bound, /*allow_exceptions=*/false);
  return page;
}

std::string too_deep_text(std::string_view command) {
  return "Command " + std::string(command) + " refused: its message nests deeper than " +
         std::to_string(kPageJsonMaxDepth) + " levels";
}

}  // namespace halvix::platform
