// The table of the library-backed implementations, shared by the module and the direct link.
#include "platform/net_module/native.h"

namespace halvix::net::native {

const NetApi& table() {
  static const NetApi api{kNetApiVersion, &http_init, &http_send, &verify_minisign, &unpack_tar_gz};
  return api;
}

}  // namespace halvix::net::native
