// Registration of the named platform services.
#include "platform/core/services.h"

namespace halvix::platform {
namespace {

Plugin service(std::string name) {
  Plugin p;
  p.name = std::move(name);
  p.on_command = [](CommandCall& call) {
    call.reply(make_error("command " + call.command + " is not available on this platform"));
  };
  return p;
}

}  // namespace

Plugin http_service() { return service("http"); }
Plugin opener_service() { return service("opener"); }
Plugin updater_service() { return service("updater"); }

}  // namespace halvix::platform
