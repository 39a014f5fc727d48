// The platform services that the shell registers by name: page-side HTTP client, system-browser
// opener and updater. Their page commands run only after the access check admitted them.
#pragma once

#include "platform/core/app.h"

namespace halvix::platform {

Plugin http_service();
Plugin opener_service();
Plugin updater_service();

}  // namespace halvix::platform
