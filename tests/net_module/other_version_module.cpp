// A network module from another build: its table has another version.
#include "platform/net_module/net_api.h"

extern "C" __attribute__((visibility("default"))) const halvix::net::NetApi* halvix_net_module_api() {
  static const halvix::net::NetApi api{halvix::net::kNetApiVersion + 1, nullptr, nullptr, nullptr, nullptr};
  return &api;
}
