// Loading the network module: once, by an absolute path, never unloaded.
#pragma once

#include <filesystem>

#include "platform/base/result.h"
#include "platform/net_module/net_api.h"

namespace halvix::net {

// The module's place: beside the running executable (inside the bundle's Contents/MacOS).
Result<std::filesystem::path> net_module_path();

// Opens the module at that absolute path (RTLD_NOW | RTLD_LOCAL) and asks it for its table, which
// must have this program's table version and release. The errors name the file and carry
// dlerror()'s text. A module that loaded stays loaded.
Result<const NetApi*> load_net_module(const std::filesystem::path& file);

}  // namespace halvix::net
