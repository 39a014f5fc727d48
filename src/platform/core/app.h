// The platform's application API: builder, windows, menus, managed state, events and commands.
// The shell calls only these functions; they work the same over either backend.
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/context/builtin_context.h"
#include "platform/core/backend.h"
#include "platform/core/events.h"
#include "platform/core/menu.h"
#include "platform/core/page_json.h"

namespace halvix::permissions {
struct CommandGrant;
}

namespace halvix::platform {

class AppCore;
// The application handle: a cheap, cloneable reference to the running application.
using AppHandle = std::shared_ptr<AppCore>;

// A registered window with its web view. The application owns its windows, so a window refers
// back to it weakly; app() is null once the application is gone.
class Window {
 public:
  Window(const AppHandle& app, std::string label, std::unique_ptr<NativeWindow> native);
  const std::string& label() const { return label_; }
  AppHandle app() const { return app_.lock(); }
  NativeWindow& native() { return *native_; }

 private:
  std::weak_ptr<AppCore> app_;
  std::string label_;
  std::unique_ptr<NativeWindow> native_;
};
using WindowRef = std::shared_ptr<Window>;

// ---- Page commands -------------------------------------------------------------------------

// A call's arguments, read from the page's message only when a handler asks for them: a call whose
// handler never asks is answered whatever their size or shape, and one that asks meets the refusal
// that travels with them (nested too deep, or too long to post).
class CallArguments {
 public:
  using Reader = std::function<Result<nlohmann::json>()>;
  // Some members only, for a handler that passes a large one on as it is (see ArgumentMembers).
  using MembersReader =
      std::function<Result<ArgumentMembers>(std::string_view text_member, std::span<const std::string_view> value_members)>;
  CallArguments() : state_(Result<nlohmann::json>(nlohmann::json::object())) {}
  explicit CallArguments(nlohmann::json value) : state_(Result<nlohmann::json>(std::move(value))) {}
  explicit CallArguments(Error refusal) : state_(Result<nlohmann::json>(std::move(refusal))) {}
  explicit CallArguments(Reader read, MembersReader read_members = {})
      : state_(std::move(read)), read_members_(std::move(read_members)) {}
  // Read on the first call; later calls give the same outcome.
  const Result<nlohmann::json>& read();
  // The members without building the whole arguments, when they have not been read yet; the same
  // outcome as taking them from read().
  Result<ArgumentMembers> read_members(std::string_view text_member, std::span<const std::string_view> value_members);

 private:
  std::variant<Result<nlohmann::json>, Reader> state_;
  MembersReader read_members_;
};

// One page command call, delivered after the access check. Exactly one reply per handled call.
struct CommandCall {
  AppHandle app;
  std::string command;  // "plugin:x|y" (service command: only the part after "|") or a bare name
  CallArguments args;
  WindowRef window;
  std::string webview_label;
  std::vector<const permissions::CommandGrant*> grants;  // resolved grants, in grant order
  std::function<void(Result<nlohmann::json>)> reply;

  // The arguments, for a handler that reads them. When they may not be read, the call is answered
  // with the refusal and this is null: the handler then just returns.
  const nlohmann::json* arguments();
  // The same for some members of the arguments: nothing when the call was answered with the refusal.
  std::optional<ArgumentMembers> argument_members(std::string_view text_member,
                                                  std::span<const std::string_view> value_members);
};
using InvokeHandler = std::function<bool(CommandCall&)>;

// ---- Services (plugins) --------------------------------------------------------------------

struct Plugin {
  std::string name;
  // When the application is built (before setup runs).
  std::function<Result<void>(const AppHandle&)> on_build;
  // A window passing through creation (its ready moment).
  std::function<void(const AppHandle&, const WindowRef&)> on_window_created;
  // Every window event of every window.
  std::function<void(const WindowRef&, const WindowEvent&)> on_window_event;
  // Run events (e.g. the window-state service's save at exit).
  std::function<void(const AppHandle&, const RunEvent&)> on_run_event;
  // Page commands addressed to this service; the command text is the part after "|".
  std::function<void(CommandCall&)> on_command;
  // A page script the service adds to every page, if any.
  std::string page_script;
};

// ---- Builder and application ---------------------------------------------------------------

using SetupHook = std::function<Result<void>(const AppHandle&)>;
using WindowEventHandler = std::function<void(const WindowRef&, const WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

struct ApplicationBuilder {
  std::shared_ptr<Backend> backend;
  std::vector<Plugin> plugins;
  InvokeHandler invoke_handler;
  SetupHook setup_hook;
  std::vector<WindowEventHandler> window_event_handlers;
};

ApplicationBuilder new_application_builder(std::shared_ptr<Backend> backend);
// Removes a service of the same name, then appends the new one.
void add_plugin(ApplicationBuilder& builder, Plugin plugin);
void set_invoke_handler(ApplicationBuilder& builder, InvokeHandler handler);
void set_setup_hook(ApplicationBuilder& builder, SetupHook hook);
void add_window_event_handler(ApplicationBuilder& builder, WindowEventHandler handler);
Result<AppHandle> build_application(ApplicationBuilder builder, BuiltInContext context);
// Runs the loop with the run-event handler and ends the process at exit. Never returns.
[[noreturn]] void run_application(AppHandle app, RunEventHandler handler);
// The same loop, returning the exit code instead of ending the process (tests drive it).
int run_event_loop(const AppHandle& app, RunEventHandler handler);
// Asks the application to exit (the Quit menu item, or tests).
void request_exit(const AppHandle& app, int exit_code = 0);

const BuiltInContext& app_context(const AppHandle& app);
const std::vector<std::string>& registered_plugin_names(const AppHandle& app);
Backend& app_backend(const AppHandle& app);

// ---- Windows -------------------------------------------------------------------------------

struct WindowBuilder {
  AppHandle app;
  WindowSettings settings;
  std::optional<std::string> user_agent;
  std::vector<std::string> document_start_scripts;
  NavigationHandler navigation_handler;
  NewWindowHandler new_window_handler;
  PermissionHandler permission_handler;
  std::shared_ptr<Opener> opener;
  std::optional<LogicalSize> inner_size;
  std::optional<LogicalPosition> position;
};

Result<WindowBuilder> window_settings_from_config(const AppHandle& app, const WindowSettings& settings);
WindowBuilder default_window_settings(const AppHandle& app, std::string label, WindowUrl url);
void set_window_title(WindowBuilder& builder, std::string title);
void set_navigation_handler(WindowBuilder& builder, NavigationHandler handler);
void set_new_window_handler(WindowBuilder& builder, NewWindowHandler handler);
void set_permission_handler(WindowBuilder& builder, PermissionHandler handler);
void add_document_start_script(WindowBuilder& builder, std::string script);  // main frame only
void set_user_agent(WindowBuilder& builder, std::string user_agent);
void set_inner_size(WindowBuilder& builder, LogicalSize size);
void set_position(WindowBuilder& builder, LogicalPosition position);
// Applies a new-window request's features: size, position, opener (the builder keeps its reference).
void apply_window_features(WindowBuilder& builder, WindowFeatures features);
// Validates the label, creates and registers the window and its web view, starts the first load.
Result<WindowRef> create_app_window(WindowBuilder builder);

WindowRef find_window_by_label(const AppHandle& app, std::string_view label);
std::vector<WindowRef> all_windows(const AppHandle& app);
Result<void> navigate_window(const WindowRef& window, const url::Url& address);
Result<void> evaluate_script(const WindowRef& window, const std::string& script);
Result<url::Url> current_page_url(Window& window);
Result<void> close_window(const WindowRef& window);
// Queues the task for the main thread's event loop; it never runs inline, even on the main thread.
Result<void> post_to_main_thread(const AppHandle& app, std::function<void()> task);

// ---- Menus ---------------------------------------------------------------------------------

Result<MenuItem> standard_menu_item(const AppHandle& app, StandardItem item);
Result<MenuItem> custom_menu_item(const AppHandle& app, std::string id, std::string title, bool enabled,
                                  std::string_view accelerator);
Result<Submenu> make_submenu(const AppHandle& app, std::string title, std::vector<MenuItem> items);
Result<MenuBar> make_menu_bar(const AppHandle& app, std::vector<Submenu> submenus);
// Installs the menu; yields the menu it replaced, if any.
Result<std::optional<MenuBar>> set_application_menu(const AppHandle& app, MenuBar menu);
std::optional<MenuBar> current_application_menu(const AppHandle& app);
void add_menu_event_listener(const AppHandle& app, std::function<void(const AppHandle&, const std::string& id)> listener);

// ---- Managed state -------------------------------------------------------------------------

namespace detail {
bool register_state_any(const AppHandle& app, std::type_index type, std::shared_ptr<void> value);
std::shared_ptr<void> lookup_state_any(const AppHandle& app, std::type_index type);
}  // namespace detail

// Registers a value under its type unless one is registered already (then the new one is dropped).
template <class T>
bool register_state(const AppHandle& app, std::shared_ptr<T> value) {
  return detail::register_state_any(app, typeid(T), std::move(value));
}
template <class T>
std::shared_ptr<T> lookup_state(const AppHandle& app) {
  return std::static_pointer_cast<T>(detail::lookup_state_any(app, typeid(T)));
}

// ---- Events to pages -----------------------------------------------------------------------

// Delivers an event with a JSON payload to the listeners of that event in windows with the label.
Result<void> emit_to_window(const AppHandle& app, std::string_view event, std::string_view target_label,
                            std::string payload_json);

// The bridge's event registry, which the event service fills (listen/unlisten).
struct EventListener {
  std::string window_label;
  std::string event;
  std::uint64_t id = 0;
};

// ---- Services ------------------------------------------------------------------------------

// The system-browser opener: the system's default handler for the scheme, launched without
// waiting; `done` (optional) gets the outcome on the main thread when the opener has ended.
void open_in_system_browser(const AppHandle& app, const std::string& address,
                            std::function<void(Result<void>)> done = {});

}  // namespace halvix::platform
