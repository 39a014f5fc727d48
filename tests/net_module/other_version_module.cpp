// A network module from another build: its table has another version, or it belongs to another
// release (FAKE_API_VERSION, FAKE_PROGRAM_VERSION).
#include "platform/net_module/net_api.h"

extern "C" __attribute__((visibility("default"))) const halvix::net::NetApi* halvix_net_module_api() {
  static const halvix::net::NetApi api{FAKE_API_VERSION, FAKE_PROGRAM_VERSION, nullptr, nullptr, nullptr, nullptr};
  return &api;
}
