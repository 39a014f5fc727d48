// The boundary between the platform and a windowing system. Two backends implement it:
// GTK 3 + WebKitGTK for the real application, and an in-memory one for tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/context/builtin_context.h"
#include "platform/core/events.h"
#include "platform/core/menu.h"

namespace halvix::platform {

// What a native window reports to the platform core. Every call comes on the main thread.
struct NativeWindowHooks {
  // Every navigation action of the web view, top frame and sub-frames. Unset: allow.
  std::function<NavigationDecision(const url::Url&)> navigation;
  // New-window requests. Unset: the backend's default (deny).
  std::function<NewWindowAnswer(const url::Url&, WindowFeatures)> new_window;
  // Media permission requests for one device class. Unset: the backend's default (ask the user).
  std::function<PermissionAnswer(PermissionKind)> permission;
  // The window reports a window event (close requested, moved, resized, destroyed...).
  std::function<void(const WindowEvent&)> window_event;
  // A page bridge message: its body and the address of the committed document that sent it. An
  // empty address: the sender cannot be told; it is judged as a page with no address (no grant).
  std::function<void(const std::string& body, const std::string& page_url)> ipc_message;
  // A load committed a new document in the web view (same-document navigations raise nothing).
  std::function<void(const std::string& address)> document_committed;
  // A load of the top frame ended, loaded or failed.
  std::function<void()> load_finished;
};

struct NativeWindowSpec {
  std::string label;
  WindowSettings settings;         // url already resolved into start_url
  std::string start_url;           // full text of the first address to load
  std::optional<std::string> user_agent;
  std::vector<std::string> document_start_scripts;  // main frame only, in order
  std::shared_ptr<Opener> opener;  // set for a window created for a new-window request
  std::optional<LogicalSize> inner_size;          // overrides settings.width/height
  std::optional<LogicalPosition> position;        // overrides settings.x/y
  NativeWindowHooks hooks;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> evaluate_script(const std::string& script) = 0;
  // The address of the committed document, the page shown; an error before the first commit.
  virtual Result<std::string> current_url() = 0;
  virtual Result<void> close() = 0;  // asks the window to close, as the user would

  virtual Result<PhysicalSize> inner_size() = 0;
  // Nothing where the display server keeps global positions from its clients (Wayland).
  virtual Result<std::optional<PhysicalPosition>> outer_position() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_minimized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_decorated() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_resizable() = 0;
  virtual Result<void> set_decorations(bool decorated) = 0;
  virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
  virtual Result<void> set_inner_size(PhysicalSize size) = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> show_and_focus() = 0;
  // Calls done once the window system has answered the requests made so far: their moves and
  // resizes arrive as events after the requests return. A window that is not shown, or is hidden,
  // cannot settle: done then runs from the loop without waiting for a map. Never called if the
  // window goes first.
  virtual void when_settled(std::function<void()> done) = 0;
};

struct BackendRunHooks {
  std::function<void()> ready;                      // the loop is running
  std::function<void(int exit_code)> exit_requested;  // the application is asked to exit
  std::function<void(int exit_code)> exit;          // last event; the loop ends after it
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Called once when the application is built: the asset table for the application's own scheme.
  virtual Result<void> prepare(const BuiltInContext& context) = 0;
  virtual Result<std::unique_ptr<NativeWindow>> create_window(NativeWindowSpec spec) = 0;
  // Renders the menu bar; custom items report their id through on_custom.
  virtual Result<void> set_application_menu(const MenuBar& menu, std::function<void(const std::string&)> on_custom) = 0;
  virtual std::vector<Monitor> monitors() = 0;

  // Runs the event loop on the calling thread until the application exits; returns the exit code.
  virtual int run(BackendRunHooks hooks) = 0;
  // Asks the application to exit (raises exit_requested, then exit).
  virtual void request_exit(int exit_code) = 0;
  // Queues a task for the main thread's event loop, from any thread. It never runs inline, even
  // on the main thread: a handler that posts has returned before the task runs.
  virtual void post_to_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;

  // Opens an address with the system's default handler without waiting for it; `done` gets the
  // outcome on the main thread once the opener has ended (never before this call returns).
  virtual void open_in_system_browser(const std::string& address, std::function<void(Result<void>)> done) = 0;
};

}  // namespace halvix::platform
