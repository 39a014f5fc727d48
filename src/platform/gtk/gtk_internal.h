// Types shared by the GTK backend's files: the backend itself and the record of one window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/backend.h"
#include "platform/core/compositing_choice.h"
#include "platform/core/page_document.h"
#include "platform/gtk/gtk_compat.h"

namespace halvix::platform::gtk {

class GtkBackend;
struct PageChannel;

// One window and its web view. Shared by the backend (while the window lives) and by the
// NativeWindow handed to the core; the toolkit pointers are null once the window is destroyed.
struct WindowRecord {
  GtkBackend* backend = nullptr;
  std::string label;
  NativeWindowHooks hooks;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The content manager the pages really use: WebKit gives a view opened for a new-window
  // request the configuration of its opener's pages, so a popup's messages reach the opener's.
  WebKitUserContentManager* page_content = nullptr;
  GtkBox* box = nullptr;
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel = nullptr;
  bool minimized = false;
  bool fullscreen = false;
  bool show_when_ready = false;  // a new-window view waits for ready-to-show
  gulong requested_geometry_handler = 0;  // set while a new-window view waits for the page's request
  std::optional<PhysicalPosition> last_position;
  std::optional<PhysicalSize> last_size;
  PageDocument document;  // what the view shows: its last committed load
  std::shared_ptr<PageChannel> channel;  // the page messages that reach this record's content manager
  bool same_document_check_queued = false;
  bool positions_known = true;  // false where the display server keeps positions to itself (Wayland)
  std::vector<std::function<void()>> settle_waiters;  // when_settled callbacks not yet run
  bool settle_scheduled = false;

  bool alive() const { return window != nullptr; }
  int scale() const;
};

// The opener of a new-window request: a ref to the requesting view, and the view built for it.
class GtkOpener final : public Opener {
 public:
  explicit GtkOpener(WebKitWebView* requester);
  ~GtkOpener() override;
  GtkOpener(const GtkOpener&) = delete;
  GtkOpener& operator=(const GtkOpener&) = delete;

  WebKitWebView* requester() const { return requester_; }
  WebKitWebView* created() const { return created_; }
  void set_created(WebKitWebView* view);
  bool in_create_signal = true;  // WebKit loads the requested page itself into the new view

 private:
  WebKitWebView* requester_;
  WebKitWebView* created_ = nullptr;  // weak
};

// gtk_sandbox.cpp: asks bubblewrap, in the background, whether it can make the namespaces a web
// process runs in; outcome() waits for the answer (once, for at most the deadline) and keeps it.
class SandboxProbe {
 public:
  // The question asked, by absolute paths: no search path is ever tried.
  static std::vector<std::string> bubblewrap_command();
  static constexpr std::chrono::milliseconds kDeadline{10000};

  SandboxProbe() : SandboxProbe(bubblewrap_command(), kDeadline) {}
  // Tests ask other programs; command[0] is the program's absolute path.
  SandboxProbe(const std::vector<std::string>& command, std::chrono::milliseconds deadline);
  ~SandboxProbe();
  SandboxProbe(const SandboxProbe&) = delete;
  SandboxProbe& operator=(const SandboxProbe&) = delete;
  Result<void> outcome();

 private:
  pid_t pid_ = -1;
  int errors_fd_ = -1;  // the probe's standard error
  std::chrono::milliseconds deadline_;
  Result<void> outcome_ = ok();
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(std::unique_ptr<SandboxProbe> sandbox = nullptr,
                      CompositingStart compositing_start = CompositingStart::AsWebKitChooses);
  ~GtkBackend() override;
  GtkBackend(const GtkBackend&) = delete;
  GtkBackend& operator=(const GtkBackend&) = delete;

  Result<void> prepare(const BuiltInContext& context) override;
  Result<std::unique_ptr<NativeWindow>> create_window(NativeWindowSpec spec) override;
  Result<void> set_application_menu(const MenuBar& menu, std::function<void(const std::string&)> on_custom) override;
  std::vector<Monitor> monitors() override;
  int run(BackendRunHooks hooks) override;
  void request_exit(int exit_code) override;
  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  void open_in_system_browser(const std::string& address, std::function<void(Result<void>)> done) override;

  // Called by a window as it is destroyed.
  void window_destroyed(const std::shared_ptr<WindowRecord>& record);
  std::shared_ptr<WindowRecord> find_record(const WindowRecord* raw) const;
  // The window that standard menu items act on: the active one, else the menu's own window.
  WindowRecord* target_window(WindowRecord* menu_owner) const;
  const std::vector<std::shared_ptr<WindowRecord>>& windows() const { return windows_; }
  const std::function<void(const std::string&)>& on_custom() const { return on_custom_; }
  WebKitWebContext* web_context() const { return context_; }
  // True once, for the first window without an opener, when its first frame is to be painted without compositing.
  bool take_first_frame_without_compositing();

 private:
  void set_web_context(WebKitWebContext* context);

  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<SandboxProbe> sandbox_;  // asked before the first web context is made
  std::shared_ptr<EmbeddedAssets> assets_;
  GList* icons_ = nullptr;  // GdkPixbuf*, set on every window
  std::thread::id main_thread_;
  std::vector<std::shared_ptr<WindowRecord>> windows_;
  std::optional<MenuBar> menu_;
  std::function<void(const std::string&)> on_custom_;
  BackendRunHooks run_hooks_;
  CompositingStart compositing_start_;
  bool running_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

// gtk_window.cpp
Result<std::unique_ptr<NativeWindow>> build_window(GtkBackend& backend, WebKitWebContext* context,
                                                   NativeWindowSpec spec,
                                                   std::shared_ptr<WindowRecord>& record_out);
// gtk_compositing_switch.cpp: a view made with these settings paints without compositing until
// composite_after_first_frame() sees its first frame on screen (or, at the latest, a deadline passes).
void paint_first_frame_without_compositing(WebKitSettings* settings);
void composite_after_first_frame(WebKitWebView* view, WebKitUserContentManager* content);

// gtk_menu.cpp: renders the menu bar into the window, replacing an earlier one.
void install_menu(WindowRecord& record, const MenuBar& menu);
// gtk_app_scheme.cpp
void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const EmbeddedAssets> assets);
std::string content_type_for(std::string_view path);
// gtk_document.cpp: follows the committed document of the record's view.
void watch_document(WindowRecord& record);
void check_same_document(WindowRecord& record);
// A load to another address is pending (or nothing committed yet): the document may go any moment.
bool document_may_be_replaced(const WindowRecord& record);
// gtk_page_channel.cpp: takes the page messages of the record's content manager and credits each
// to the window that sent it; the script goes first among every window's document-start scripts.
void open_page_channel(WindowRecord& owner);
std::string_view page_channel_script();
// gtk_permission.cpp
void handle_permission_request(WindowRecord& record, WebKitPermissionRequest* request);
// gtk_popup_placement.cpp: moves the window towards (x, y), keeping all of it on one monitor's work area.
void move_within_work_area(GtkWindow* window, int x, int y);
// gtk_downloads.cpp: responses a view would save instead of show are refused, and every
// download of the context is cancelled.
void refuse_downloads(WebKitWebView* view);
void cancel_downloads(WebKitWebContext* context);
// gtk_website_data.cpp: the web context of the edition with that identifier; cookies, storage and
// caches persist in its folders, or nowhere when the identifier is empty.
struct WebsiteDataFolders {
  std::string data;
  std::string cache;
};
WebsiteDataFolders website_data_folders(const std::string& identifier);
WebKitWebContext* make_web_context(const std::string& identifier);
// gtk_window_icon.cpp: the icon in the sizes desktops show (a list of GdkPixbuf, owned by the
// caller), or null when the image is empty or malformed.
GList* make_window_icons(const WindowIcon& icon);
// gtk_signals.cpp: exit signals become request_exit(0) from the main loop while watched.
std::vector<guint> watch_exit_signals(GtkBackend& backend);
void unwatch_exit_signals(std::vector<guint>& sources);
// gtk_system_browser.cpp: starts the program on one argument; `done` runs on the main loop when it ends.
void launch_opener(const char* program, const std::string& argument, std::function<void(Result<void>)> done);

}  // namespace halvix::platform::gtk
