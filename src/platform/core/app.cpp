// Application builder, build and run loop.
#include <algorithm>
#include <random>

#include "platform/core/app_core.h"
#include "platform/core/services.h"
#include "platform/core/system.h"

namespace halvix::platform {
namespace {

// Builds 32 hex digits from the low four bits of 32 OS random draws, 128 random bits in all;
// build_application stores the result as the application's invoke key.
std::string random_key() {
  std::random_device rd;  // reads the OS random source
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 32; ++i) key += kHex[rd() & 0xf];
  return key;
}

}  // namespace

ApplicationBuilder new_application_builder(std::shared_ptr<Backend> backend) {
  ApplicationBuilder b;
  b.backend = std::move(backend);
  return b;
}

void add_plugin(ApplicationBuilder& builder, Plugin plugin) {
  // Dropping an older service of the same name keeps names unique; the replacement goes to the
  // end, so it also moves to last place in build and run-event order.
  std::erase_if(builder.plugins, [&](const Plugin& p) { return p.name == plugin.name; });
  builder.plugins.push_back(std::move(plugin));
}

void set_invoke_handler(ApplicationBuilder& builder, InvokeHandler handler) { builder.invoke_handler = std::move(handler); }
void set_setup_hook(ApplicationBuilder& builder, SetupHook hook) { builder.setup_hook = std::move(hook); }
void add_window_event_handler(ApplicationBuilder& builder, WindowEventHandler handler) {
  builder.window_event_handlers.push_back(std::move(handler));
}

// Moves the builder's parts into a new core and lists the services' names before the core service
// names. The backend prepares before any service's on_build runs, and the first failure stops the
// build.
Result<AppHandle> build_application(ApplicationBuilder builder, BuiltInContext context) {
  if (!builder.backend) return make_error("no platform backend");
  auto core = std::make_shared<AppCore>();
  core->backend = std::move(builder.backend);
  core->context = std::move(context);
  core->plugins = std::move(builder.plugins);
  for (const auto& p : core->plugins) core->plugin_names.push_back(p.name);
  for (std::string_view name : core_service_names()) core->plugin_names.emplace_back(name);
  core->invoke_handler = std::move(builder.invoke_handler);
  core->setup_hook = std::move(builder.setup_hook);
  core->window_event_handlers = std::move(builder.window_event_handlers);
  core->invoke_key = random_key();

  if (auto r = core->backend->prepare(core->context); !r) return r.error();
  AppHandle app = core;
  for (auto& p : core->plugins)
    if (p.on_build)
      if (auto r = p.on_build(app); !r) return make_error("failed to set up service " + p.name + ": " + r.error_text());
  return app;
}

int run_event_loop(const AppHandle& app, RunEventHandler handler) {
  // The run-event handler sees each event before any service, and services see it in registration
  // order.
  auto notify = [app, handler](const RunEvent& event) {
    if (handler) handler(app, event);
    for (auto& p : app->plugins)
      if (p.on_run_event) p.on_run_event(app, event);
  };
  BackendRunHooks hooks;
  // The setup hook runs before Ready is sent, and a failing hook ends the process with status 1,
  // so no Ready event follows.
  hooks.ready = [app, notify] {
    if (app->setup_hook) {
      if (auto r = app->setup_hook(app); !r) {
        print_to_stderr("error while running setup hook: " + r.error_text() + "\n");
        exit_process(1);
      }
    }
    notify(RunEvent{RunEventKind::Ready, 0});
  };
  hooks.exit_requested = [notify](int code) { notify(RunEvent{RunEventKind::ExitRequested, code}); };
  // Exit is reported first; only afterwards, and only if the core can still be locked, are its
  // windows, menu listeners, window handlers and setup hook dropped.
  hooks.exit = [notify, weak = std::weak_ptr<AppCore>(app)](int code) {
    notify(RunEvent{RunEventKind::Exit, code});
    // The windows and handlers hold the application handle; let them go once nothing can run.
    if (auto a = weak.lock()) {
      a->windows.clear();
      a->menu_listeners.clear();
      a->window_event_handlers.clear();
      a->setup_hook = nullptr;
    }
  };
  return app->backend->run(std::move(hooks));
}

// The loop's return value becomes the process exit status.
void run_application(AppHandle app, RunEventHandler handler) {
  int code = run_event_loop(app, std::move(handler));
  exit_process(code);
}

void request_exit(const AppHandle& app, int exit_code) { app->backend->request_exit(exit_code); }

// These return references into the core, which stay valid as long as the handle is held.
const BuiltInContext& app_context(const AppHandle& app) { return app->context; }
const std::vector<std::string>& registered_plugin_names(const AppHandle& app) { return app->plugin_names; }
Backend& app_backend(const AppHandle& app) { return *app->backend; }

void open_in_system_browser(const AppHandle& app, const std::string& address, std::function<void(Result<void>)> done) {
  app->backend->open_in_system_browser(address, std::move(done));
}

}  // namespace halvix::platform
