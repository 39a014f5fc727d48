// Fuzzes the window-state file: what reads is written and reads again the same, and the written
// text is a fixed point.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/window_state/window_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace halvix::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const WindowStateCache read = parse_window_state_file(text);
  const std::string written = serialize_window_state_file(read);
  const WindowStateCache again = parse_window_state_file(written);
  if (again != read || serialize_window_state_file(again) != written) {
    std::fprintf(stderr, "window state does not read back:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
