// Whether WebKit composites pages.
#include "platform/core/compositing_choice.h"

#include <cstdlib>
#include <string>

namespace halvix::platform {

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

bool should_disable_compositing(bool variable_set, bool render_node) { return !variable_set && !render_node; }

void disable_compositing_without_render_node(const std::filesystem::path& dri_folder) {
  const bool render_node = has_render_node(dri_folder);
  for (std::string_view variable : kSoftwareOnlyVariables) {
    const std::string name(variable);
    if (should_disable_compositing(std::getenv(name.c_str()) != nullptr, render_node)) setenv(name.c_str(), "1", 0);
  }
}

}  // namespace halvix::platform
