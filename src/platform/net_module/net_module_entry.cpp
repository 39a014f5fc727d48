// The network module's one exported symbol; everything else in the module is hidden.
#include "platform/net_module/native.h"

extern "C" __attribute__((visibility("default"))) const halvix::net::NetApi* halvix_net_module_api() {
  return &halvix::net::native::table();
}
