// How WebKit renders pages without a render node.
#include "platform/core/compositing_choice.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/core/system.h"

namespace halvix::platform {

unsigned painting_threads(unsigned cores) { return std::clamp(cores, 1u, kMaxPaintingThreads); }

std::vector<EnvironmentSetting> software_rendering_settings(unsigned cores) {
  return {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"},
          {"WEBKIT_SKIA_CPU_PAINTING_THREADS", std::to_string(painting_threads(cores))}};
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(std::thread::hardware_concurrency(), 1u);
}

bool has_render_node(const std::filesystem::path& dri_folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

CompositingStart compositing_start(bool render_node, const EnvironmentLookup& environment) {
  if (render_node) return CompositingStart::AsWebKitChooses;
  for (const char* chosen_by_user : {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_FORCE_COMPOSITING_MODE"})
    if (auto value = environment(chosen_by_user); value && *value != "0") return CompositingStart::AsWebKitChooses;
  return CompositingStart::AfterFirstFrameShown;
}

CompositingStart choose_rendering(const std::filesystem::path& dri_folder, unsigned cores) {
  const bool render_node = has_render_node(dri_folder);
  // Read before anything is set here: only the user's own values count.
  const CompositingStart start = compositing_start(render_node, read_env_var);
  if (render_node) return start;
  // Variable by variable: a value the user gave one never keeps the others from being set.
  for (const auto& setting : software_rendering_settings(cores)) setenv(setting.name.c_str(), setting.value.c_str(), 0);
  return start;
}

}  // namespace halvix::platform
