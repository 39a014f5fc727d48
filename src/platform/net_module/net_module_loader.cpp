// The dlopen side of the network module.
#include "platform/net_module/net_module_loader.h"

#include <dlfcn.h>

#include <string>
#include <string_view>
#include <system_error>

#if !defined(HALVIX_NET_MODULE_FILE) || !defined(HALVIX_VERSION)
#error "HALVIX_NET_MODULE_FILE names the network module's file, HALVIX_VERSION this program's release"
#endif

namespace halvix::net {
namespace {

std::string dl_error_text() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

Result<std::filesystem::path> net_module_path() {
  std::error_code ec;
  // The executable itself, not argv[0] nor a search path: the module travels in its bundle.
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error("Failed to find the running executable: " + ec.message());
  return executable.parent_path() / HALVIX_NET_MODULE_FILE;
}

Result<const NetApi*> load_net_module(const std::filesystem::path& file) {
  const std::string name = file.string();
  if (!file.is_absolute()) return make_error("Failed to load the network module " + name + ": not an absolute path");
  // dlerror() is per thread; clear what an earlier call on this thread left.
  (void)dlerror();
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return make_error("Failed to load the network module " + name + ": " + dl_error_text());
  auto fail = [&](std::string why) {
    dlclose(handle);  // not ours: nothing of it is in use
    return make_error("Failed to load the network module " + name + ": " + why);
  };
  void* symbol = dlsym(handle, kNetModuleEntry);
  if (!symbol) return fail("not the network module: " + dl_error_text());
  using Entry = const NetApi* (*)();
  // POSIX guarantees that a dlsym() result converts to a function pointer.
  const NetApi* api = reinterpret_cast<Entry>(symbol)();
  if (!api) return fail("the module returned no table");
  if (api->version != kNetApiVersion)
    return fail("the module's table has version " + std::to_string(api->version) + ", this program needs " +
                std::to_string(kNetApiVersion));
  // Another release's module may pass data of another shape through the same table.
  if (!api->program_version || std::string_view(api->program_version) != HALVIX_VERSION)
    return fail(std::string("the module belongs to release ") + (api->program_version ? api->program_version : "(none)") +
                ", this program is release " HALVIX_VERSION);
  return api;
}

}  // namespace halvix::net
