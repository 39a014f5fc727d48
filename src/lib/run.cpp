// Start-up and application assembly.
#include "lib/run.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "config/builtin_context.h"
#include "lib/setup.h"
#include "lib/window_state_hooks.h"
#include "orv_update/exit_handling.h"
#include "orv_update/update_status.h"
#include "platform/base/child_signals.h"
#include "platform/core/services.h"
#include "platform/core/system.h"

namespace halvix::shell {

using namespace halvix::platform;

namespace {
// Names this release for an installer, which reads it from the executable in place and never puts an
// older release over it (see bundle_version.h). Every shell's entry calls run, so it is always linked.
[[gnu::used, gnu::section(".halvix.version")]] constexpr char kReleaseVersion[] = HALVIX_VERSION;

constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr int kContextFailureExitCode = 101;

[[noreturn]] void fatal(const std::string& message) {
  print_to_stderr(message + "\n");
  exit_process(kContextFailureExitCode);
}
}  // namespace

bool updates_enabled_for(const PluginSettings& plugins) { return plugins.find("updater") != plugins.end(); }

Assembly assemble_application(std::shared_ptr<Backend> backend, const BuiltInContext& context) {
  Assembly a{new_application_builder(std::move(backend)), updates_enabled_for(context.config.plugins)};
  if (a.updates_enabled) add_plugin(a.builder, updater_service());
  set_invoke_handler(a.builder, [](CommandCall& call) { return orv_update::dispatch_app_command(call); });
  add_plugin(a.builder, http_service());
  add_plugin(a.builder, opener_service());
  add_plugin(a.builder, window_state_plugin());
  set_setup_hook(a.builder, [updates_enabled = a.updates_enabled](const AppHandle& app) { return setup(app, updates_enabled); });
  add_window_event_handler(a.builder, on_window_event);
  return a;
}

BuiltInContext build_context_or_exit(const ContextFactory& build_context) {
  std::optional<BuiltInContext> built;
  std::string failure;
  auto thread = spawn_named_thread("generated context creation", kConfigThreadStack, [&] {
    auto context = build_context(config::embedded_assets());
    if (!context) {
      failure = context.error_text();
      throw std::runtime_error(failure);  // ends the thread abnormally
    }
    built = std::move(*context);
  });
  if (!thread) fatal("unable to create thread with 8MiB stack: " + thread.error_text());
  auto joined = join_thread(*thread);
  if (!joined || !*joined || !built) {
    std::string line = "the generated application context failed during its creation";
    if (!failure.empty()) line += ": " + failure;
    fatal(line);
  }
  return std::move(*built);
}

void run(const BackendFactory& make_backend) { run(make_backend, config::build_builtin_context); }

void run(const BackendFactory& make_backend, const ContextFactory& build_context) {
  // A launcher may hand over SIGCHLD ignored; the sandbox probe and every child watch wait for their children.
  restore_child_signal();
  BuiltInContext context = build_context_or_exit(build_context);
  auto backend = make_backend();
  if (!backend) {
    print_to_stderr("halvix: " + backend.error_text() + "\n");
    exit_process(1);
  }
  Assembly assembly = assemble_application(std::move(*backend), context);
  auto app = build_application(std::move(assembly.builder), std::move(context));
  if (!app) {
    print_to_stderr("error while building the desktop shell: " + app.error_text() + "\n");
    exit_process(1);
  }
  run_application(*app, orv_update::on_run_event);
}

}  // namespace halvix::shell
