// The process entry: hands over to the shell's start-up with the desktop backend.
#include "config/builtin_context.h"
#include "lib/run.h"
#include "platform/core/compositing_choice.h"
#include "platform/gtk/gtk_backend.h"

int main() {
  // WebKit reads it once, when its first web view is set up.
  const auto compositing = halvix::platform::choose_rendering();
  halvix::shell::run(
      [compositing] { return halvix::platform::make_gtk_backend(halvix::config::application_id(), compositing); });
}
