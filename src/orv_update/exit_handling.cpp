// Exit handling: a window-state save on the exit request, the pending update's install at exit.
#include "orv_update/exit_handling.h"

#include <string>

#include "orv_update/ready.h"
#include "platform/core/system.h"
#include "platform/updater/install.h"
#include "platform/window_state/window_state_service.h"

namespace halvix::orv_update {
namespace {

void install_pending(const platform::AppHandle& app) {
  auto ready = platform::lookup_state<Ready>(app);
  if (!ready) return;
  // Held through the install: the status command and a late pass wait until it has finished.
  std::lock_guard guard(ready->lock);
  if (!ready->pending) return;
  std::optional<PendingUpdate> pending;
  pending.swap(ready->pending);
  auto installed = updater::install_update(pending->update, updater::as_bytes(pending->bytes));
  if (installed) {
    platform::print_to_stderr("orv-update: " + pending->update.version + " installed\n");
  } else {
    platform::print_to_stderr("orv-update: install failed: " + updater::update_error_text(installed.error()) + "\n");
  }
  pending.reset();  // the bytes and the record go before the lock is released
}

}  // namespace

void on_run_event(const platform::AppHandle& app, const platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEventKind::ExitRequested:
      (void)platform::save_window_state(app, platform::ALL_WINDOW_STATE_FLAGS);  // a failed save does not stop the exit
      return;
    case platform::RunEventKind::Exit:
      install_pending(app);
      return;
    default:
      return;
  }
}

}  // namespace halvix::orv_update
