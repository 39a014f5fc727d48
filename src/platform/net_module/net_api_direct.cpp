// NetApi for programs that link the libraries directly (tests, tools, benchmarks).
#include "platform/net_module/native.h"

namespace halvix::net {

Result<const NetApi*> net_api() { return &native::table(); }

}  // namespace halvix::net
