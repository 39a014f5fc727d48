// WebKit's own switch that runs web pages outside its sandbox, set by the user. What the start
// refuses for the sandbox's sake (no bubblewrap, a Wayland socket it cannot reach) depends on it.
#pragma once

namespace halvix::platform {

inline constexpr const char* kWebSandboxOffVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";

// True when this process's environment turns the sandbox off, read as WebKit reads it.
bool web_sandbox_turned_off();

}  // namespace halvix::platform
