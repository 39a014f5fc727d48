// The table of the library-backed implementations, shared by the module and the direct link.
#include "platform/net_module/native.h"

#ifndef HALVIX_VERSION
#error "HALVIX_VERSION names the release this module belongs to"
#endif

namespace halvix::net::native {

const NetApi& table() {
  static const NetApi api{kNetApiVersion, HALVIX_VERSION, &http_init, &http_perform, &verify_minisign, &unpack_tar_gz};
  return api;
}

}  // namespace halvix::net::native
