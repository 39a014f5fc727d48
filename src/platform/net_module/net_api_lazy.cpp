// NetApi for the shell: the network module beside the executable, loaded on first use, so that
// start-up never maps libcurl, libsodium, libarchive and their TLS stack.
#include <mutex>

#include "platform/net_module/net_module_loader.h"

namespace halvix::net {
namespace {

// Names the module for an installer, which refuses a new bundle whose executable needs a module
// that the bundle lacks (see bundle_modules.h).
[[gnu::used, gnu::section(".halvix.modules")]] constexpr char kNeededModules[] = HALVIX_NET_MODULE_FILE;

std::mutex load_mutex;
const NetApi* loaded = nullptr;

}  // namespace

Result<const NetApi*> net_api() {
  // The update thread and the page fetch's workers may ask at the same time; a failure is tried
  // again next time (the check runs every few hours).
  std::lock_guard lock(load_mutex);
  if (loaded) return loaded;
  auto path = net_module_path();
  if (!path) return path.error();
  auto api = load_net_module(*path);
  if (!api) return api.error();
  loaded = *api;
  return loaded;
}

}  // namespace halvix::net
