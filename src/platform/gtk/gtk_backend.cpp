// The GTK 3 + WebKitGTK backend: event loop, shared web context, windows, menu and desktop services.
#include "platform/gtk/gtk_backend.h"

#include <algorithm>
#include <string>
#include <variant>

#include "platform/core/wayland_display.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform {
namespace gtk {

GtkBackend::GtkBackend(std::unique_ptr<SandboxProbe> sandbox, CompositingStart compositing_start)
    : sandbox_(std::move(sandbox)), main_thread_(std::this_thread::get_id()), compositing_start_(compositing_start) {
  assets_ = std::make_shared<EmbeddedAssets>();
}

GtkBackend::~GtkBackend() {
  for (auto& record : std::vector<std::shared_ptr<WindowRecord>>(windows_)) {
    if (!record->alive()) continue;
    record->hooks = {};
    gtk_widget_destroy(GTK_WIDGET(record->window));
  }
  g_list_free_full(icons_, g_object_unref);
  if (context_) g_object_unref(context_);
}

Result<void> GtkBackend::prepare(const BuiltInContext& context) {
  // Read while the application is built, so that a system where pages cannot be confined fails the
  // start before setup runs and before the website data folders are made: a refused start leaves
  // nothing behind.
  if (sandbox_)
    if (auto confined = sandbox_->outcome(); !confined) return confined.error();
  // The context is made once, before any window: where website data lives is fixed for the run.
  if (!context_) set_web_context(make_web_context(context.config.identifier));
  *assets_ = context.assets;  // the scheme handler reads through the same pointer
  g_list_free_full(icons_, g_object_unref);
  icons_ = make_window_icons(context.default_window_icon);
  if (!g_object_get_data(G_OBJECT(context_), "halvix-scheme")) {
    register_app_scheme(context_, assets_);
    g_object_set_data(G_OBJECT(context_), "halvix-scheme", GINT_TO_POINTER(1));
  }
  // The hosts of the configured windows resolve while the run loop starts and the window is built.
  for (const auto& window : context.config.windows)
    if (const auto* external = std::get_if<url::Url>(&window.url); external && external->host())
      webkit_web_context_prefetch_dns(context_, std::string(*external->host()).c_str());
  return ok();
}

Result<std::unique_ptr<NativeWindow>> GtkBackend::create_window(NativeWindowSpec spec) {
  if (!on_main_thread()) return make_error("windows are created on the main thread");
  // Never prepared: asked here at the latest, before a web process could be started.
  if (sandbox_)
    if (auto confined = sandbox_->outcome(); !confined) return confined.error();
  if (!context_) set_web_context(make_web_context(""));  // never prepared: nothing outlives the run
  std::shared_ptr<WindowRecord> record;
  auto window = build_window(*this, context_, std::move(spec), record);
  if (!window) return window;
  if (icons_) gtk_window_set_icon_list(record->window, icons_);
  refuse_downloads(record->view);
  windows_.push_back(record);
  if (menu_ && record->label == "main") install_menu(*record, *menu_);
  return window;
}

Result<void> GtkBackend::set_application_menu(const MenuBar& menu, std::function<void(const std::string&)> on_custom) {
  menu_ = menu;
  on_custom_ = std::move(on_custom);
  // The menu bar lives in the application window "main".
  for (auto& record : windows_)
    if (record->alive() && record->label == "main") install_menu(*record, *menu_);
  return ok();
}

void GtkBackend::set_web_context(WebKitWebContext* context) {
  context_ = context;
  cancel_downloads(context_);
}

std::vector<Monitor> GtkBackend::monitors() {
  std::vector<Monitor> list;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return list;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    list.push_back(Monitor{{area.x * scale, area.y * scale},
                           {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)},
                           static_cast<double>(scale)});
  }
  return list;
}

int GtkBackend::run(BackendRunHooks hooks) {
  run_hooks_ = std::move(hooks);
  running_ = true;
  auto signal_sources = watch_exit_signals(*this);
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto& self = *static_cast<GtkBackend*>(data);
        auto ready = self.run_hooks_.ready;
        if (!self.exiting_ && ready) ready();
        return G_SOURCE_REMOVE;
      },
      this);
  if (!exiting_) gtk_main();
  running_ = false;
  auto exit = run_hooks_.exit;
  if (exit) exit(exit_code_);
  // Until here a signal cannot cut the exit handling (an update's install) short.
  unwatch_exit_signals(signal_sources);
  return exit_code_;
}

void GtkBackend::request_exit(int exit_code) {
  if (!on_main_thread()) {
    post_to_main([this, exit_code] { request_exit(exit_code); });
    return;
  }
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = exit_code;
  auto exit_requested = run_hooks_.exit_requested;
  if (exit_requested) exit_requested(exit_code);
  if (running_ && gtk_main_level() > 0) gtk_main_quit();
}

void GtkBackend::post_to_main(std::function<void()> task) {
  // An idle source runs in whichever thread iterates the default context: the main thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

bool GtkBackend::take_first_frame_without_compositing() {
  // Later windows start composited: the compositor's set-up is paid by then.
  bool first = compositing_start_ == CompositingStart::AfterFirstFrameShown;
  compositing_start_ = CompositingStart::AsWebKitChooses;
  return first;
}

bool GtkBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkBackend::open_in_system_browser(const std::string& address, std::function<void(Result<void>)> done) {
  launch_opener("xdg-open", address, std::move(done));
}

void GtkBackend::window_destroyed(const std::shared_ptr<WindowRecord>& record) {
  std::erase(windows_, record);
  bool any_left = std::any_of(windows_.begin(), windows_.end(), [](const auto& r) { return r->alive(); });
  if (!any_left && running_) request_exit(0);
}

std::shared_ptr<WindowRecord> GtkBackend::find_record(const WindowRecord* raw) const {
  for (const auto& record : windows_)
    if (record.get() == raw) return record;
  return nullptr;
}

WindowRecord* GtkBackend::target_window(WindowRecord* menu_owner) const {
  for (const auto& record : windows_)
    if (record->alive() && gtk_window_is_active(record->window)) return record.get();
  return menu_owner && menu_owner->alive() ? menu_owner : nullptr;
}

}  // namespace gtk

Result<std::shared_ptr<Backend>> make_gtk_backend(std::string_view application_id, CompositingStart compositing_start) {
  if (auto display = settle_wayland_display(); display.kind == WaylandDisplayChoice::Kind::Refuse)
    return make_error(display.value);
  // Desktops match windows to the desktop entry of that name: the program name is the Wayland app id
  // and WM_CLASS's instance, read when GDK starts.
  const std::string id(application_id);
  if (!id.empty()) g_set_prgname(id.c_str());
  auto sandbox = std::make_unique<gtk::SandboxProbe>();  // answers while GTK starts
  if (!gtk_init_check(nullptr, nullptr))
    return make_error("no display is available: cannot open a window (is DISPLAY or WAYLAND_DISPLAY set?)");
  // GDK's start made the class a capitalised program name; WM_CLASS takes it at each window's creation.
  if (!id.empty()) gdk_set_program_class(id.c_str());
  return std::shared_ptr<Backend>(std::make_shared<gtk::GtkBackend>(std::move(sandbox), compositing_start));
}

}  // namespace halvix::platform
