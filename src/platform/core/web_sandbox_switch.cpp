// WebKit's own switch that runs web pages outside its sandbox.
#include "platform/core/web_sandbox_switch.h"

#include <cstdlib>
#include <string_view>

namespace halvix::platform {

// WebKit keeps the sandbox for "0" and turns it off for any other value, the empty one included.
bool web_sandbox_turned_off() {
  const char* value = std::getenv(kWebSandboxOffVariable);
  return value != nullptr && std::string_view(value) != "0";
}

}  // namespace halvix::platform
