// The in-memory backend: records windows, addresses, scripts and menus, and lets tests fire
// navigation, new-window, permission, menu, window and run events through the same hooks the
// GTK backend calls. Like a real event loop, tasks posted while an event is handled run once
// its handler has returned.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/backend.h"

namespace halvix::platform {

class MemoryBackend;

class MemoryWindow final : public NativeWindow {
 public:
  MemoryWindow(NativeWindowSpec spec, MemoryBackend& backend);

  // What the window was built with and what happened to it.
  const NativeWindowSpec& spec() const { return spec_; }
  const std::string& label() const { return spec_.label; }
  const std::vector<std::string>& navigations() const { return navigations_; }  // loads asked of the window
  const std::vector<std::string>& evaluated_scripts() const { return scripts_; }
  bool closed() const { return closed_; }

  // Test controls: the page the web view shows, and window state.
  void set_current_url(std::string url) { current_url_ = std::move(url); }
  // A load commits a new document at the address (a reload, a link followed): the page shown
  // changes and the core hears of it.
  void commit_document(std::string url);
  void fail_current_url(bool fail) { fail_current_url_ = fail; }
  struct Geometry {
    PhysicalSize inner{1440, 900};
    PhysicalPosition outer{0, 0};
    bool maximized = false, minimized = false, visible = true, decorated = true, fullscreen = false,
         resizable = true;
  };
  Geometry& geometry() { return geometry_; }
  void fail_getters(bool fail) { fail_getters_ = fail; }

  // Firing events through the window's hooks, as the real web view would.
  NavigationDecision fire_navigation(const std::string& address);  // unparsable: Cancel, hook not called
  NewWindowAnswer fire_new_window(const std::string& address, WindowFeatures features = {});
  PermissionAnswer fire_permission(PermissionKind kind);
  // A joint camera and microphone request: microphone first, then camera, combined.
  PermissionAnswer fire_camera_and_microphone();
  void fire_window_event(const WindowEvent& event);
  void fire_moved(PhysicalPosition position);
  void fire_resized(PhysicalSize size);
  // The user closes the window: close requested, then destroyed.
  void user_close();
  void fire_ipc(const std::string& body, const std::string& page_url);
  void clear_hooks() { spec_.hooks = {}; }

  // NativeWindow
  Result<void> navigate(const std::string& url) override;
  Result<void> evaluate_script(const std::string& script) override;
  Result<std::string> current_url() override;
  Result<void> close() override;
  Result<PhysicalSize> inner_size() override;
  Result<std::optional<PhysicalPosition>> outer_position() override;
  Result<bool> is_maximized() override;
  Result<bool> is_minimized() override;
  Result<bool> is_visible() override;
  Result<bool> is_decorated() override;
  Result<bool> is_fullscreen() override;
  Result<bool> is_resizable() override;
  Result<void> set_decorations(bool decorated) override;
  Result<void> set_outer_position(PhysicalPosition position) override;
  Result<void> set_inner_size(PhysicalSize size) override;
  Result<void> maximize() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> show_and_focus() override;
  void when_settled(std::function<void()> done) override;

 private:
  // Runs what the window system reports about a request: at once, or from the loop when the
  // backend answers requests later.
  void answer(std::function<void()> report);

  NativeWindowSpec spec_;
  MemoryBackend& backend_;
  std::vector<std::string> navigations_;
  std::vector<std::string> scripts_;
  std::string current_url_;
  bool fail_current_url_ = false;
  bool fail_getters_ = false;
  bool closed_ = false;
  Geometry geometry_;
};

class MemoryBackend final : public Backend {
 public:
  MemoryBackend();

  // Every window created, in order (closed ones stay listed, marked closed).
  const std::vector<MemoryWindow*>& windows() const { return windows_; }
  MemoryWindow* window(const std::string& label) const;  // the newest open window with the label
  const std::optional<MenuBar>& menu() const { return menu_; }
  void choose_menu_item(const std::string& id);  // a custom item is chosen
  std::vector<std::string> opened_in_browser;    // addresses handed to the system browser
  bool fail_browser = false;                     // the opener's outcome, delivered as a posted task
  bool fail_create_window = false;
  std::vector<Monitor> monitor_list{Monitor{{0, 0}, {2880, 1800}, 2.0}};
  std::vector<std::string> run_log;  // "ready", "exit_requested", "exit"
  // Plays a display server that keeps global positions from clients (Wayland): positions read as
  // unknown and moves are ignored.
  bool positions_unknown = false;
  // The moves, resizes and state changes that window requests cause arrive from the loop (run by
  // drain_tasks), as a real window system's answers do, instead of within the request.
  bool answers_later = false;

  // run() calls ready, runs the tasks posted so far and returns; the windows and hooks stay
  // alive, so a test goes on firing events and ends with request_exit().
  void drain_tasks();
  // Runs an event's handler; when it is the outermost one, the tasks it posted run after it.
  template <class F>
  auto dispatch(F&& handler) -> decltype(handler()) {
    ++event_depth_;
    struct Leave {
      MemoryBackend& b;
      ~Leave() {
        if (--b.event_depth_ == 0 && b.on_main_thread()) b.drain_tasks();
      }
    } leave{*this};
    return handler();
  }

  // Backend
  Result<void> prepare(const BuiltInContext& context) override;
  Result<std::unique_ptr<NativeWindow>> create_window(NativeWindowSpec spec) override;
  Result<void> set_application_menu(const MenuBar& menu, std::function<void(const std::string&)> on_custom) override;
  std::vector<Monitor> monitors() override { return monitor_list; }
  int run(BackendRunHooks hooks) override;
  void request_exit(int exit_code) override;
  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  void open_in_system_browser(const std::string& address, std::function<void(Result<void>)> done) override;

 private:
  friend class MemoryWindow;
  std::vector<std::unique_ptr<MemoryWindow>> owned_;
  std::vector<MemoryWindow*> windows_;
  std::optional<MenuBar> menu_;
  std::function<void(const std::string&)> on_custom_;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::thread::id main_thread_;
  BackendRunHooks hooks_;
  std::optional<int> exit_code_;
  int event_depth_ = 0;
};

}  // namespace halvix::platform
