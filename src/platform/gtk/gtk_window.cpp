// One application window: a GtkWindow with a menu-bar slot above a WebKitWebView, its signals
// turned into the core's hooks, and the NativeWindow operations on it.
#include <cmath>
#include <set>

#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

constexpr const char* kMessageHandler = "halvix";
constexpr const char* kScriptsKey = "halvix-document-start-scripts";

Error gone() { return make_error("the window has been closed"); }

int to_logical(std::int64_t physical, int scale) { return static_cast<int>(physical / (scale > 0 ? scale : 1)); }

// Every window has its own content manager, so that a page message can be traced to its window;
// the scripts added to one are recorded on it, so that a popup and its opener can share theirs.
std::vector<std::string>& recorded_scripts(WebKitUserContentManager* content) {
  auto* list = static_cast<std::vector<std::string>*>(g_object_get_data(G_OBJECT(content), kScriptsKey));
  if (!list) {
    list = new std::vector<std::string>();
    g_object_set_data_full(G_OBJECT(content), kScriptsKey, list,
                           [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
  }
  return *list;
}

void add_document_start_script(WebKitUserContentManager* content, const std::string& source) {
  auto& list = recorded_scripts(content);
  for (const auto& s : list)
    if (s == source) return;
  list.push_back(source);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::optional<url::Url> action_address(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return std::nullopt;
  auto parsed = url::parse_url(uri);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

void report(WindowRecord& r, WindowEvent event) {
  auto hook = r.hooks.window_event;
  if (hook) hook(event);
}

// --- signal handlers -------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // new windows are decided in "create"
  auto& r = *static_cast<WindowRecord*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  auto address = action_address(action);
  if (!address) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto hook = r.hooks.navigation;
  if (!hook || hook(*address) == NavigationDecision::Allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open() and window.open('') reach "create" with an empty address, which HTML reads as
// about:blank (the open-blank-then-navigate pattern of sign-in flows).
std::optional<url::Url> new_window_address(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || !*uri) {
    auto blank = url::parse_url("about:blank");
    if (blank) return std::move(*blank);
    return std::nullopt;
  }
  return action_address(action);
}

GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  auto hook = r.hooks.new_window;
  auto address = new_window_address(action);
  if (!hook || !address) return nullptr;
  // WebKitGTK tells the requested geometry only to the new view, after this signal: the features
  // carry no size or position, and the view applies a requested position itself.
  auto opener = std::make_shared<GtkOpener>(view);
  WindowFeatures features;
  features.opener = opener;
  NewWindowAnswer answer = hook(*address, std::move(features));
  opener->in_create_signal = false;
  if (answer.denied() || !opener->created()) return nullptr;
  return GTK_WIDGET(opener->created());
}

void on_ready_to_show(WebKitWebView*, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  if (r.alive() && r.show_when_ready) gtk_window_present(r.window);
  r.show_when_ready = false;
}

void stop_watching_requested_geometry(WindowRecord& r) {
  if (!r.requested_geometry_handler) return;
  if (r.view) g_signal_handler_disconnect(webkit_web_view_get_window_properties(r.view), r.requested_geometry_handler);
  r.requested_geometry_handler = 0;
}

// WebKit copies the page's window.open features into a new view's window properties right after
// "create" returns, before the main loop runs again; the page's window-rect message changes them
// later (the opener's size, a clamped position). Only that first change is the page's request.
void on_requested_geometry(WebKitWindowProperties* properties, GParamSpec*, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  stop_watching_requested_geometry(r);
  if (!r.alive()) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(properties, &geometry);
  // Coordinates the page left out read 0, so a request for the screen's very corner is lost;
  // such a window opens where the system puts it.
  if (geometry.x != 0 || geometry.y != 0) move_within_work_area(r.window, geometry.x, geometry.y);
}

// Applies the position that the page of a new-window request asks for (its size stays the spec's).
void watch_requested_geometry(const std::shared_ptr<WindowRecord>& record) {
  WindowRecord& r = *record;
  r.requested_geometry_handler = g_signal_connect(webkit_web_view_get_window_properties(r.view), "notify::geometry",
                                                  G_CALLBACK(on_requested_geometry), &r);
  // The first turn of the main loop ends the wait: whatever changes the geometry after that is not a request.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        if (auto rec = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock()) stop_watching_requested_geometry(*rec);
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<WindowRecord>(record), [](gpointer data) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); });
}

void on_web_view_close(WebKitWebView*, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  if (r.alive()) gtk_window_close(r.window);
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  handle_permission_request(*static_cast<WindowRecord*>(data), request);
  return TRUE;
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  report(*static_cast<WindowRecord*>(data), WindowEvent{WindowEventKind::CloseRequested, {}, {}});
  return FALSE;  // the window closes as it would without us
}

gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  if (!r.alive()) return FALSE;
  int scale = r.scale();
  if (r.positions_known) {
    int x = 0, y = 0;
    gtk_window_get_position(r.window, &x, &y);
    PhysicalPosition position{x * scale, y * scale};
    if (r.last_position != position) {
      r.last_position = position;
      report(r, WindowEvent{WindowEventKind::Moved, position, {}});
    }
  }
  // The event's size includes the frame and shadow that GTK draws itself where the compositor
  // does not (Wayland); the window's size does not.
  int width = 0, height = 0;
  gtk_window_get_size(r.window, &width, &height);
  PhysicalSize size{static_cast<std::uint32_t>(std::max(width, 0) * scale),
                    static_cast<std::uint32_t>(std::max(height, 0) * scale)};
  if (r.alive() && r.last_size != size) {
    r.last_size = size;
    report(r, WindowEvent{WindowEventKind::Resized, {}, size});
  }
  return FALSE;
}

bool mapped(const WindowRecord& r) {
  GdkWindow* gdk = r.window ? gtk_widget_get_window(GTK_WIDGET(r.window)) : nullptr;
  return gdk && !(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_WITHDRAWN);
}

gboolean run_settle_waiters(gpointer data) {
  auto record = static_cast<std::weak_ptr<WindowRecord>*>(data)->lock();
  if (!record || !record->alive()) return G_SOURCE_REMOVE;
  // Events that the server sent before the round trip come first; go on until none is left.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(record->window));
  gdk_display_sync(display);
  if (gdk_display_has_pending(display)) return G_SOURCE_CONTINUE;
  record->settle_scheduled = false;
  auto waiters = std::move(record->settle_waiters);
  record->settle_waiters.clear();
  for (auto& done : waiters) done();
  return G_SOURCE_REMOVE;
}

// Once the window is mapped, the window system's answers to what was asked of it so far are the
// events that a round trip brings in; the waiters run after those have been handled. A window that
// is not shown (never, or no longer) cannot settle: there is nothing to wait for, and its waiters
// run after the same round trip.
void settle_when_mapped(const std::shared_ptr<WindowRecord>& record) {
  WindowRecord& r = *record;
  if (!r.alive() || r.settle_waiters.empty() || r.settle_scheduled) return;
  if (!mapped(r) && gtk_widget_get_visible(GTK_WIDGET(r.window))) return;
  r.settle_scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_settle_waiters, new std::weak_ptr<WindowRecord>(record),
                  [](gpointer data) { delete static_cast<std::weak_ptr<WindowRecord>*>(data); });
}

gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  r.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  r.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if ((event->changed_mask & GDK_WINDOW_STATE_WITHDRAWN) && !r.settle_waiters.empty())
    if (auto record = r.backend->find_record(&r)) settle_when_mapped(record);
  return FALSE;
}

// A window hidden before it was mapped gets no state event: it cannot settle now.
void on_hide(GtkWidget*, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  if (!r.settle_waiters.empty())
    if (auto record = r.backend->find_record(&r)) settle_when_mapped(record);
}

// Editing keys go to a focused web view first, as in a browser: the page sees its keydown and
// WebKit's own key bindings edit; the menu's accelerators serve the keys the page leaves alone.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  auto& r = *static_cast<WindowRecord*>(data);
  if (!r.alive() || gtk_window_get_focus(r.window) != GTK_WIDGET(r.view)) return FALSE;
  auto mods = event->state & gtk_accelerator_get_default_mod_mask();
  if (mods != GDK_CONTROL_MASK && mods != (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) return FALSE;
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_z: case GDK_KEY_x: case GDK_KEY_c: case GDK_KEY_v: case GDK_KEY_a:
      return gtk_window_propagate_key_event(GTK_WINDOW(widget), event);
    default:
      return FALSE;
  }
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* raw = static_cast<WindowRecord*>(data);
  auto record = raw->backend->find_record(raw);  // keeps it alive through the hooks
  if (!record) return;
  stop_watching_requested_geometry(*record);
  g_signal_handlers_disconnect_by_data(record->view, raw);
  g_signal_handlers_disconnect_by_data(record->content, raw);
  g_signal_handlers_disconnect_by_data(record->window, raw);
  webkit_user_content_manager_unregister_script_message_handler(record->content, kMessageHandler);
  record->window = nullptr;
  record->view = nullptr;
  record->box = nullptr;
  record->menu_bar = nullptr;
  if (record->accel) g_object_unref(record->accel);
  record->accel = nullptr;
  g_object_unref(record->content);
  record->content = nullptr;
  record->page_content = nullptr;
  report(*record, WindowEvent{WindowEventKind::Destroyed, {}, {}});
  record->backend->window_destroyed(record);
}

// --- the NativeWindow ------------------------------------------------------------------------

class GtkNativeWindow final : public NativeWindow {
 public:
  explicit GtkNativeWindow(std::shared_ptr<WindowRecord> record) : r_(std::move(record)) {}
  ~GtkNativeWindow() override {
    if (!r_->alive()) return;
    // The owner is gone: nothing may reach it any more.
    r_->hooks = {};
    gtk_widget_destroy(GTK_WIDGET(r_->window));
  }
  GtkNativeWindow(const GtkNativeWindow&) = delete;
  GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

  Result<void> navigate(const std::string& address) override {
    if (!r_->alive()) return gone();
    webkit_web_view_load_uri(r_->view, address.c_str());
    return ok();
  }
  Result<void> evaluate_script(const std::string& script) override {
    if (!r_->alive()) return gone();
    gtk_compat::run_script(r_->view, script.c_str());
    return ok();
  }
  Result<std::string> current_url() override {
    if (!r_->alive()) return gone();
    if (!r_->document.committed()) return make_error("the web view shows no page");
    return r_->document.address();
  }
  Result<void> close() override {
    if (!r_->alive()) return gone();
    gtk_window_close(r_->window);
    return ok();
  }
  Result<PhysicalSize> inner_size() override {
    if (!r_->alive()) return gone();
    int w = 0, h = 0, s = r_->scale();
    gtk_window_get_size(r_->window, &w, &h);
    return PhysicalSize{static_cast<std::uint32_t>(std::max(w, 0) * s), static_cast<std::uint32_t>(std::max(h, 0) * s)};
  }
  Result<std::optional<PhysicalPosition>> outer_position() override {
    if (!r_->alive()) return gone();
    // Under Wayland GTK answers with the offset of its own shadow, which is no position.
    if (!r_->positions_known) return std::optional<PhysicalPosition>();
    int x = 0, y = 0, s = r_->scale();
    gtk_window_get_position(r_->window, &x, &y);
    return std::optional<PhysicalPosition>(PhysicalPosition{x * s, y * s});
  }
  Result<bool> is_maximized() override { return ask([](WindowRecord& r) { return gtk_window_is_maximized(r.window) != FALSE; }); }
  Result<bool> is_minimized() override { return ask([](WindowRecord& r) { return r.minimized; }); }
  Result<bool> is_visible() override { return ask([](WindowRecord& r) { return gtk_widget_get_visible(GTK_WIDGET(r.window)) != FALSE; }); }
  Result<bool> is_decorated() override { return ask([](WindowRecord& r) { return gtk_window_get_decorated(r.window) != FALSE; }); }
  Result<bool> is_fullscreen() override { return ask([](WindowRecord& r) { return r.fullscreen; }); }
  Result<bool> is_resizable() override { return ask([](WindowRecord& r) { return gtk_window_get_resizable(r.window) != FALSE; }); }
  Result<void> set_decorations(bool decorated) override {
    if (!r_->alive()) return gone();
    gtk_window_set_decorated(r_->window, decorated);
    return ok();
  }
  Result<void> set_outer_position(PhysicalPosition p) override {
    if (!r_->alive()) return gone();
    int s = r_->scale();
    gtk_window_move(r_->window, to_logical(p.x, s), to_logical(p.y, s));
    return ok();
  }
  Result<void> set_inner_size(PhysicalSize size) override {
    if (!r_->alive()) return gone();
    int s = r_->scale();
    gtk_window_resize(r_->window, std::max(1, to_logical(size.width, s)), std::max(1, to_logical(size.height, s)));
    return ok();
  }
  Result<void> maximize() override {
    if (!r_->alive()) return gone();
    gtk_window_maximize(r_->window);
    return ok();
  }
  Result<void> set_fullscreen(bool fullscreen) override {
    if (!r_->alive()) return gone();
    if (fullscreen)
      gtk_window_fullscreen(r_->window);
    else
      gtk_window_unfullscreen(r_->window);
    return ok();
  }
  Result<void> show_and_focus() override {
    if (!r_->alive()) return gone();
    r_->show_when_ready = false;
    gtk_window_present(r_->window);
    return ok();
  }
  void when_settled(std::function<void()> done) override {
    if (!r_->alive()) return;
    // A visible window sends its pending geometry requests now rather than at the next frame,
    // so that the round trip covers their answers.
    if (gtk_widget_get_visible(GTK_WIDGET(r_->window))) gtk_container_check_resize(GTK_CONTAINER(r_->window));
    r_->settle_waiters.push_back(std::move(done));
    settle_when_mapped(r_);
  }

 private:
  // The toolkit is asked only while the window lives.
  template <class F>
  Result<bool> ask(F read) {
    if (!r_->alive()) return gone();
    return read(*r_);
  }

  std::shared_ptr<WindowRecord> r_;
};

void apply_window_settings(WindowRecord& r, const NativeWindowSpec& spec) {
  const WindowSettings& s = spec.settings;
  gtk_window_set_title(r.window, s.title.c_str());
  double width = spec.inner_size ? spec.inner_size->width : s.width;
  double height = spec.inner_size ? spec.inner_size->height : s.height;
  gtk_window_set_default_size(r.window, std::max(1, static_cast<int>(std::lround(width))),
                              std::max(1, static_cast<int>(std::lround(height))));

  GdkGeometry hints{};
  int mask = 0;
  if (s.min_width || s.min_height) {
    hints.min_width = static_cast<int>(std::lround(s.min_width.value_or(0)));
    hints.min_height = static_cast<int>(std::lround(s.min_height.value_or(0)));
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (s.max_width || s.max_height) {
    hints.max_width = s.max_width ? static_cast<int>(std::lround(*s.max_width)) : G_MAXINT;
    hints.max_height = s.max_height ? static_cast<int>(std::lround(*s.max_height)) : G_MAXINT;
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(r.window, nullptr, &hints, static_cast<GdkWindowHints>(mask));

  std::optional<LogicalPosition> position = spec.position;
  if (!position && s.x && s.y) position = LogicalPosition{*s.x, *s.y};
  if (position)
    gtk_window_move(r.window, static_cast<int>(std::lround(position->x)), static_cast<int>(std::lround(position->y)));
  else if (s.center)
    gtk_window_set_position(r.window, GTK_WIN_POS_CENTER);

  gtk_window_set_resizable(r.window, s.resizable);
  gtk_window_set_decorated(r.window, s.decorations);
  if (s.maximized) gtk_window_maximize(r.window);
  if (s.fullscreen) gtk_window_fullscreen(r.window);

  if (s.background_color) {
    GdkRGBA rgba{s.background_color->r / 255.0, s.background_color->g / 255.0, s.background_color->b / 255.0,
                 s.background_color->a / 255.0};
    webkit_web_view_set_background_color(r.view, &rgba);
    char* css = g_strdup_printf("window { background-color: rgba(%u,%u,%u,%.3f); }", s.background_color->r,
                                s.background_color->g, s.background_color->b, s.background_color->a / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(r.window)), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    g_free(css);
  }
  // Nothing may be dropped onto the page.
  if (!s.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(r.view));
}

WebKitWebView* new_web_view(WebKitWebContext* context, GtkOpener* opener, WebKitSettings* settings,
                            WebKitUserContentManager* content) {
  // "related-view" puts the view in its opener's web process and context, so window.opener holds.
  if (opener)
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener->requester(), "settings", settings,
                                        "user-content-manager", content, nullptr));
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                      "user-content-manager", content, nullptr));
}

}  // namespace

int WindowRecord::scale() const { return window ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))) : 1; }

GtkOpener::GtkOpener(WebKitWebView* requester) : requester_(WEBKIT_WEB_VIEW(g_object_ref(requester))) {}

GtkOpener::~GtkOpener() {
  if (created_) g_object_remove_weak_pointer(G_OBJECT(created_), reinterpret_cast<gpointer*>(&created_));
  g_object_unref(requester_);
}

void GtkOpener::set_created(WebKitWebView* view) {
  if (created_) g_object_remove_weak_pointer(G_OBJECT(created_), reinterpret_cast<gpointer*>(&created_));
  created_ = view;
  if (created_) g_object_add_weak_pointer(G_OBJECT(created_), reinterpret_cast<gpointer*>(&created_));
}

Result<std::unique_ptr<NativeWindow>> build_window(GtkBackend& backend, WebKitWebContext* context, NativeWindowSpec spec,
                                                   std::shared_ptr<WindowRecord>& record_out) {
  auto* opener = dynamic_cast<GtkOpener*>(spec.opener.get());
  if (spec.opener && !opener) return make_error("the opener does not belong to this window system");

  auto record = std::make_shared<WindowRecord>();
  WindowRecord& r = *record;
  r.backend = &backend;
  r.label = spec.label;
  r.hooks = std::move(spec.hooks);
  r.positions_known = gtk_compat::display_reports_positions(gdk_display_get_default());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_media_stream(settings, TRUE);
  // A page kept for going back would come back with its old token and the listeners the shell
  // let go of when it left: going back loads the page again.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (spec.user_agent) {
    webkit_settings_set_user_agent(settings, spec.user_agent->c_str());
    // WebKitGTK's site-specific quirks put a user agent of their own on some sites (Google's sign-in
    // pages among them); a window given a user agent presents it on every site.
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
  }
  const bool first_frame_without_compositing = !opener && backend.take_first_frame_without_compositing();
  if (first_frame_without_compositing) paint_first_frame_without_compositing(settings);
  r.content = webkit_user_content_manager_new();  // owned by the record until the window is destroyed
  webkit_user_content_manager_register_script_message_handler(r.content, kMessageHandler);
  open_page_channel(r);
  // The channel comes first, so that the bridge finds it in place.
  const std::string channel_script(page_channel_script());

  // A popup's pages run with its opener's content manager: they share document-start scripts.
  r.page_content = r.content;
  if (opener) {
    WebKitUserContentManager* opener_content = webkit_web_view_get_user_content_manager(opener->requester());
    for (const auto& other : backend.windows())
      if (other->alive() && other->view == opener->requester()) opener_content = other->page_content;
    r.page_content = opener_content;
    add_document_start_script(opener_content, channel_script);
    for (const auto& s : spec.document_start_scripts) add_document_start_script(opener_content, s);
  }
  add_document_start_script(r.content, channel_script);
  for (const auto& s : spec.document_start_scripts) add_document_start_script(r.content, s);

  r.view = new_web_view(context, opener, settings, r.content);
  g_object_unref(settings);
  if (first_frame_without_compositing) composite_after_first_frame(r.view, r.content);

  r.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  r.box = GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
  gtk_box_pack_end(r.box, GTK_WIDGET(r.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(r.window), GTK_WIDGET(r.box));
  apply_window_settings(r, spec);

  g_signal_connect(r.view, "decide-policy", G_CALLBACK(on_decide_policy), &r);
  g_signal_connect(r.view, "create", G_CALLBACK(on_create), &r);
  g_signal_connect(r.view, "ready-to-show", G_CALLBACK(on_ready_to_show), &r);
  g_signal_connect(r.view, "close", G_CALLBACK(on_web_view_close), &r);
  g_signal_connect(r.view, "permission-request", G_CALLBACK(on_permission_request), &r);
  watch_document(r);
  g_signal_connect(r.window, "delete-event", G_CALLBACK(on_delete_event), &r);
  g_signal_connect(r.window, "destroy", G_CALLBACK(on_destroy), &r);
  g_signal_connect(r.window, "configure-event", G_CALLBACK(on_configure_event), &r);
  g_signal_connect(r.window, "window-state-event", G_CALLBACK(on_window_state_event), &r);
  g_signal_connect(r.window, "hide", G_CALLBACK(on_hide), &r);
  g_signal_connect(r.window, "key-press-event", G_CALLBACK(on_key_press), &r);

  gtk_widget_show(GTK_WIDGET(r.view));
  gtk_widget_show(GTK_WIDGET(r.box));
  gtk_widget_realize(GTK_WIDGET(r.window));  // so that close() reaches a window never shown
  gtk_widget_grab_focus(GTK_WIDGET(r.view));

  bool webkit_loads = opener && opener->in_create_signal;
  if (opener) opener->set_created(r.view);
  if (webkit_loads && !spec.position) watch_requested_geometry(record);
  // The load starts before the window is shown: the network and the web process get going while
  // the window maps.
  if (!webkit_loads) webkit_web_view_load_uri(r.view, spec.start_url.c_str());
  if (spec.settings.visible) {
    if (webkit_loads)
      r.show_when_ready = true;
    else
      gtk_widget_show(GTK_WIDGET(r.window));
  }

  record_out = record;
  return std::unique_ptr<NativeWindow>(std::make_unique<GtkNativeWindow>(std::move(record)));
}

}  // namespace halvix::platform::gtk
