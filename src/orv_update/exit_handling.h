// The run-event handler: save the window state on the exit request, install the update at exit.
#pragma once

#include "platform/core/app.h"
#include "platform/core/events.h"

namespace halvix::orv_update {

void on_run_event(const platform::AppHandle& app, const platform::RunEvent& event);

}  // namespace halvix::orv_update
