// Window builders, creation and the window registry.
#include <algorithm>

#include "platform/core/app_core.h"
#include "platform/core/bridge.h"

namespace halvix::platform {
namespace {

// Start addresses of the application's own pages are formed under this base.
constexpr std::string_view kAppPagesBase = "halvix://localhost/";

// A label is non-empty and uses only ASCII letters, digits, '-', '/', ':' and '_'.
bool valid_label(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

std::string start_address(const WindowUrl& url) {
  if (const auto* external = std::get_if<url::Url>(&url)) return external->href();
  std::string_view path = std::get<AppPage>(url).path;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(kAppPagesBase) + std::string(path);
}

}  // namespace

Window::Window(const AppHandle& app, std::string label, std::unique_ptr<NativeWindow> native)
    : app_(app), label_(std::move(label)), native_(std::move(native)) {}

// The user agent is copied only when the settings name one.
Result<WindowBuilder> window_settings_from_config(const AppHandle& app, const WindowSettings& settings) {
  if (!valid_label(settings.label)) return make_error("invalid window label `" + settings.label + "`");
  WindowBuilder b;
  b.app = app;
  b.settings = settings;
  if (settings.user_agent) b.user_agent = settings.user_agent;
  return b;
}

WindowBuilder default_window_settings(const AppHandle& app, std::string label, WindowUrl url) {
  WindowBuilder b;
  b.app = app;
  b.settings.label = std::move(label);
  b.settings.url = std::move(url);
  return b;
}

void set_window_title(WindowBuilder& b, std::string title) { b.settings.title = std::move(title); }
void set_navigation_handler(WindowBuilder& b, NavigationHandler h) { b.navigation_handler = std::move(h); }
void set_new_window_handler(WindowBuilder& b, NewWindowHandler h) { b.new_window_handler = std::move(h); }
void set_permission_handler(WindowBuilder& b, PermissionHandler h) { b.permission_handler = std::move(h); }
void add_document_start_script(WindowBuilder& b, std::string script) { b.document_start_scripts.push_back(std::move(script)); }
void set_user_agent(WindowBuilder& b, std::string user_agent) { b.user_agent = std::move(user_agent); }
void set_inner_size(WindowBuilder& b, LogicalSize size) { b.inner_size = size; }
void set_position(WindowBuilder& b, LogicalPosition position) { b.position = position; }

// Size and position are overwritten only when the features carry them, but the opener is always
// replaced.
void apply_window_features(WindowBuilder& b, WindowFeatures features) {
  if (features.size) b.inner_size = features.size;
  if (features.position) b.position = features.position;
  b.opener = std::move(features.opener);
}

Result<WindowRef> create_app_window(WindowBuilder builder) {
  const AppHandle& app = builder.app;
  // The label is checked again here because default_window_settings does not validate it.
  if (!valid_label(builder.settings.label)) return make_error("invalid window label `" + builder.settings.label + "`");
  // Labels must be unique among registered windows.
  if (find_window_by_label(app, builder.settings.label))
    return make_error("a window with label `" + builder.settings.label + "` already exists");

  // The hooks need the window, which exists only after the backend built it.
  auto slot = std::make_shared<std::weak_ptr<Window>>();
  NativeWindowSpec spec;
  spec.label = builder.settings.label;
  spec.start_url = start_address(builder.settings.url);
  spec.settings = std::move(builder.settings);
  spec.user_agent = std::move(builder.user_agent);
  // Document-start scripts are ordered as the bridge first, then each plugin's page script in
  // plugin order, then the builder's own scripts.
  if (auto bridge = bridge_page_script(app); !bridge.empty()) spec.document_start_scripts.push_back(std::move(bridge));
  for (const auto& p : app->plugins)
    if (!p.page_script.empty()) spec.document_start_scripts.push_back(p.page_script);
  for (auto& s : builder.document_start_scripts) spec.document_start_scripts.push_back(std::move(s));
  spec.opener = std::move(builder.opener);
  spec.inner_size = builder.inner_size;
  spec.position = builder.position;

  if (builder.navigation_handler) spec.hooks.navigation = std::move(builder.navigation_handler);
  if (builder.new_window_handler) spec.hooks.new_window = std::move(builder.new_window_handler);
  if (auto handler = std::move(builder.permission_handler)) {
    // Permission requests that arrive while the window is not registered, or after it is gone, are
    // denied.
    spec.hooks.permission = [slot, handler = std::move(handler)](PermissionKind kind) {
      auto window = slot->lock();
      if (!window) return PermissionAnswer::Deny;
      return handler(*window, kind);
    };
  }
  spec.hooks.window_event = [slot](const WindowEvent& event) {
    if (auto window = slot->lock()) dispatch_window_event(window, event);
  };
  std::weak_ptr<AppCore> weak_app = app;
  // A page message is handled only while both the window and the app are still alive; otherwise it
  // is dropped.
  spec.hooks.ipc_message = [slot, weak_app](const std::string& body, const std::string& page_url) {
    auto window = slot->lock();
    auto a = weak_app.lock();
    if (window && a) handle_page_message(a, window, body, page_url);
  };

  // Each committed document clears that label's event listeners, so subscriptions from the
  // previous page do not carry over.
  spec.hooks.document_committed = [slot, weak_app](const std::string&) {
    auto window = slot->lock();
    auto a = weak_app.lock();
    if (window && a) drop_event_listeners(a, window->label());
  };

  // The label is copied before spec is moved into the backend.
  auto label = spec.label;
  auto native = app->backend->create_window(std::move(spec));
  if (!native) return native.error();
  auto window = std::make_shared<Window>(app, label, std::move(*native));
  *slot = window;
  app->windows.push_back(window);
  // Plugins are told only after the window is in the registry, so find_window_by_label already
  // sees it.
  for (auto& p : app->plugins)
    if (p.on_window_created) p.on_window_created(app, window);
  return window;
}

// The listeners belong to the window's document: a new document starts with none.
void drop_event_listeners(const AppHandle& app, const std::string& window_label) {
  // Removes every listener registered under that label, whichever document registered it.
  std::lock_guard lock(app->listeners_mutex);
  std::erase_if(app->event_listeners, [&](const EventListener& l) { return l.window_label == window_label; });
}

void dispatch_window_event(const WindowRef& window, const WindowEvent& event) {
  AppHandle app = window->app();
  if (!app) return;
  // Plugins see the event first, then the application's handlers, and removal on Destroyed comes
  // last so all of them can still find the window.
  for (auto& p : app->plugins)
    if (p.on_window_event) p.on_window_event(window, event);
  for (auto& h : app->window_event_handlers) h(window, event);
  if (event.kind == WindowEventKind::Destroyed) {
    std::erase(app->windows, window);
    // Its pages are gone: their event subscriptions go too, unless another window has the label.
    if (!find_window_by_label(app, window->label())) drop_event_listeners(app, window->label());
  }
}

// A linear search that returns the first window with that label, or null.
WindowRef find_window_by_label(const AppHandle& app, std::string_view label) {
  for (const auto& w : app->windows)
    if (w->label() == label) return w;
  return nullptr;
}

// Returns a copy of the list, so callers may iterate while windows are added or removed.
std::vector<WindowRef> all_windows(const AppHandle& app) { return app->windows; }

Result<void> navigate_window(const WindowRef& window, const url::Url& address) {
  if (!window) return make_error("no such window");
  return window->native().navigate(address.href());
}

Result<void> evaluate_script(const WindowRef& window, const std::string& script) {
  if (!window) return make_error("no such window");
  return window->native().evaluate_script(script);
}

Result<url::Url> current_page_url(Window& window) {
  auto text = window.native().current_url();
  if (!text) return text.error();
  // The native URL text is parsed, and a parse failure is returned as the error.
  return url::parse_url(*text);
}

Result<void> close_window(const WindowRef& window) {
  if (!window) return make_error("no such window");
  return window->native().close();
}

// Always reports success once the task has been handed to the backend.
Result<void> post_to_main_thread(const AppHandle& app, std::function<void()> task) {
  app->backend->post_to_main(std::move(task));
  return ok();
}

}  // namespace halvix::platform
