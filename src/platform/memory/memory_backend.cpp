// The in-memory backend.
#include "platform/memory/memory_backend.h"

namespace halvix::platform {
namespace {

// The platform core owns what create_window returns; the backend keeps the window itself so
// that tests can look at it after it closed.
class MemoryWindowProxy final : public NativeWindow {
 public:
  // The reference stays valid while the backend lives: create_window keeps the window in owned_,
  // and destroying this proxy leaves it there, so tests can still inspect a window the core has
  // dropped.
  explicit MemoryWindowProxy(MemoryWindow& w) : w_(w) {}
  // Every override forwards unchanged to the owned window, so whatever the core does through the
  // proxy is recorded on the window that tests look at.
  Result<void> navigate(const std::string& url) override { return w_.navigate(url); }
  Result<void> evaluate_script(const std::string& script) override { return w_.evaluate_script(script); }
  Result<std::string> current_url() override { return w_.current_url(); }
  Result<void> close() override { return w_.close(); }
  Result<PhysicalSize> inner_size() override { return w_.inner_size(); }
  Result<std::optional<PhysicalPosition>> outer_position() override { return w_.outer_position(); }
  Result<bool> is_maximized() override { return w_.is_maximized(); }
  Result<bool> is_minimized() override { return w_.is_minimized(); }
  Result<bool> is_visible() override { return w_.is_visible(); }
  Result<bool> is_decorated() override { return w_.is_decorated(); }
  Result<bool> is_fullscreen() override { return w_.is_fullscreen(); }
  Result<bool> is_resizable() override { return w_.is_resizable(); }
  Result<void> set_decorations(bool d) override { return w_.set_decorations(d); }
  Result<void> set_outer_position(PhysicalPosition p) override { return w_.set_outer_position(p); }
  Result<void> set_inner_size(PhysicalSize s) override { return w_.set_inner_size(s); }
  Result<void> maximize() override { return w_.maximize(); }
  Result<void> set_fullscreen(bool f) override { return w_.set_fullscreen(f); }
  Result<void> show_and_focus() override { return w_.show_and_focus(); }
  void when_settled(std::function<void()> done) override { w_.when_settled(std::move(done)); }

 private:
  MemoryWindow& w_;
};

// The one error that every geometry getter returns while fail_getters_ is set.
Error getter_error() { return make_error("window state unavailable"); }

}  // namespace

// Inner size comes from spec_.inner_size when given, otherwise from the settings: no inner_size
// and settings of 800 by 600 gives inner {800, 600}. The outer position is set only when the spec
// has one; otherwise it keeps geometry_'s default.
MemoryWindow::MemoryWindow(NativeWindowSpec spec, MemoryBackend& backend) : spec_(std::move(spec)), backend_(backend) {
  current_url_ = spec_.start_url;
  if (spec_.inner_size)
    geometry_.inner = {static_cast<std::uint32_t>(spec_.inner_size->width), static_cast<std::uint32_t>(spec_.inner_size->height)};
  else
    geometry_.inner = {static_cast<std::uint32_t>(spec_.settings.width), static_cast<std::uint32_t>(spec_.settings.height)};
  if (spec_.position)
    geometry_.outer = {static_cast<std::int32_t>(spec_.position->x), static_cast<std::int32_t>(spec_.position->y)};
  geometry_.maximized = spec_.settings.maximized;
  geometry_.visible = spec_.settings.visible;
  geometry_.decorated = spec_.settings.decorations;
  geometry_.fullscreen = spec_.settings.fullscreen;
  geometry_.resizable = spec_.settings.resizable;
}

// An address that does not parse is cancelled before any hook runs. Without a navigation hook
// everything is allowed, and the hook itself is called through backend_.dispatch.
NavigationDecision MemoryWindow::fire_navigation(const std::string& address) {
  auto parsed = url::parse_url(address);
  if (!parsed) return NavigationDecision::Cancel;
  if (!spec_.hooks.navigation) return NavigationDecision::Allow;
  return backend_.dispatch([&] { return spec_.hooks.navigation(*parsed); });
}

// Denied when the address does not parse or no hook is set; otherwise the hook's answer, given
// through dispatch, is returned.
NewWindowAnswer MemoryWindow::fire_new_window(const std::string& address, WindowFeatures features) {
  auto parsed = url::parse_url(address);
  if (!parsed || !spec_.hooks.new_window) return NewWindowAnswer::deny();
  return backend_.dispatch([&] { return spec_.hooks.new_window(*parsed, std::move(features)); });
}

// Without a permission hook the answer is Default.
PermissionAnswer MemoryWindow::fire_permission(PermissionKind kind) {
  if (!spec_.hooks.permission) return PermissionAnswer::Default;
  return backend_.dispatch([&] { return spec_.hooks.permission(kind); });
}

// Both kinds are always asked, microphone first. A Deny from either wins, and only two Allows give
// Allow: Allow with Default gives Default.
PermissionAnswer MemoryWindow::fire_camera_and_microphone() {
  PermissionAnswer microphone = fire_permission(kPermissionMicrophone);
  PermissionAnswer camera = fire_permission(kPermissionCamera);
  if (microphone == PermissionAnswer::Deny || camera == PermissionAnswer::Deny) return PermissionAnswer::Deny;
  if (microphone == PermissionAnswer::Allow && camera == PermissionAnswer::Allow) return PermissionAnswer::Allow;
  return PermissionAnswer::Default;
}

void MemoryWindow::fire_window_event(const WindowEvent& event) {
  if (spec_.hooks.window_event) backend_.dispatch([&] { spec_.hooks.window_event(event); });
}

// The geometry changes before the event fires, so a hook that reads the state sees the new
// position.
void MemoryWindow::fire_moved(PhysicalPosition position) {
  geometry_.outer = position;
  fire_window_event(WindowEvent{WindowEventKind::Moved, position, {}});
}

// As with moves, the size is stored first and then reported.
void MemoryWindow::fire_resized(PhysicalSize size) {
  geometry_.inner = size;
  fire_window_event(WindowEvent{WindowEventKind::Resized, {}, size});
}

// Runs at most once. CloseRequested fires while the window still counts as open, and Destroyed
// fires after closed_ is set; a hook cannot keep the window open.
void MemoryWindow::user_close() {
  if (closed_) return;
  fire_window_event(WindowEvent{WindowEventKind::CloseRequested, {}, {}});
  closed_ = true;
  fire_window_event(WindowEvent{WindowEventKind::Destroyed, {}, {}});
}

void MemoryWindow::fire_ipc(const std::string& body, const std::string& page_url) {
  if (spec_.hooks.ipc_message) backend_.dispatch([&] { spec_.hooks.ipc_message(body, page_url); });
}

// The committed hook is called directly here, not through backend_.dispatch.
void MemoryWindow::commit_document(std::string url) {
  current_url_ = std::move(url);
  if (spec_.hooks.document_committed) spec_.hooks.document_committed(current_url_);
}

// Every request is logged in navigations_, even a cancelled one; only an allowed one changes
// current_url_.
Result<void> MemoryWindow::navigate(const std::string& url) {
  if (closed_) return make_error("window closed");
  navigations_.push_back(url);
  // A load goes through the navigation policy like any other navigation of the web view.
  if (fire_navigation(url) == NavigationDecision::Allow) commit_document(url);
  return ok();
}

// Scripts are only recorded, never run.
Result<void> MemoryWindow::evaluate_script(const std::string& script) {
  if (closed_) return make_error("window closed");
  scripts_.push_back(script);
  return ok();
}

// Fails once the window is closed, or whenever a test sets fail_current_url_.
Result<std::string> MemoryWindow::current_url() {
  if (fail_current_url_ || closed_) return make_error("the page address cannot be read");
  return current_url_;
}

// Closing twice is an error here, while user_close on a closed window silently returns.
Result<void> MemoryWindow::close() {
  if (closed_) return make_error("window closed");
  user_close();
  return ok();
}

// Each generated getter returns getter_error while fail_getters_ is set, otherwise the named
// geometry field.
#define HALVIX_GETTER(name, expr)                    \
  Result<bool> MemoryWindow::name() {                \
    if (fail_getters_) return getter_error();        \
    return expr;                                     \
  }
HALVIX_GETTER(is_maximized, geometry_.maximized)
HALVIX_GETTER(is_minimized, geometry_.minimized)
HALVIX_GETTER(is_visible, geometry_.visible)
HALVIX_GETTER(is_decorated, geometry_.decorated)
HALVIX_GETTER(is_fullscreen, geometry_.fullscreen)
HALVIX_GETTER(is_resizable, geometry_.resizable)
#undef HALVIX_GETTER

Result<PhysicalSize> MemoryWindow::inner_size() {
  if (fail_getters_) return getter_error();
  return geometry_.inner;
}

// With positions_unknown the answer is an empty optional, not an error.
Result<std::optional<PhysicalPosition>> MemoryWindow::outer_position() {
  if (fail_getters_) return getter_error();
  if (backend_.positions_unknown) return std::optional<PhysicalPosition>();
  return std::optional<PhysicalPosition>(geometry_.outer);
}

// Decorations, like show_and_focus, change at once with no event and no closed check.
Result<void> MemoryWindow::set_decorations(bool decorated) {
  geometry_.decorated = decorated;
  return ok();
}

// The report runs at once unless answers_later is set; then it is queued under the lock and runs
// only when drain_tasks reaches it.
void MemoryWindow::answer(std::function<void()> report) {
  if (!backend_.answers_later) {
    report();
    return;
  }
  std::lock_guard lock(backend_.tasks_mutex_);
  backend_.tasks_.push_back(std::move(report));
}

// With positions_unknown a move is accepted but ignored: no event is ever reported.
Result<void> MemoryWindow::set_outer_position(PhysicalPosition position) {
  if (backend_.positions_unknown) return ok();
  answer([this, position] { fire_moved(position); });
  return ok();
}

Result<void> MemoryWindow::set_inner_size(PhysicalSize size) {
  answer([this, size] { fire_resized(size); });
  return ok();
}

// Every step happens inside one answer, so a deferred maximize reports nothing until drained. An
// empty monitor list uses a default Monitor.
Result<void> MemoryWindow::maximize() {
  // As on X11: the new size is reported before the state says maximised, then the move.
  answer([this] {
    const Monitor screen = backend_.monitor_list.empty() ? Monitor{} : backend_.monitor_list.front();
    fire_resized(screen.size);
    geometry_.maximized = true;
    if (!backend_.positions_unknown) fire_moved(screen.position);
  });
  return ok();
}

// Only the flag changes; no window event is fired.
Result<void> MemoryWindow::set_fullscreen(bool fullscreen) {
  answer([this, fullscreen] { geometry_.fullscreen = fullscreen; });
  return ok();
}

// If the window closed before the answer runs, done is dropped.
void MemoryWindow::when_settled(std::function<void()> done) {
  answer([this, done = std::move(done)] {
    if (!closed_) done();
  });
}

Result<void> MemoryWindow::show_and_focus() {
  geometry_.visible = true;
  return ok();
}

// The constructing thread counts as the main thread for on_main_thread.
MemoryBackend::MemoryBackend() : main_thread_(std::this_thread::get_id()) {}

// Searches newest first and skips closed windows, so when a label is reused after its first window
// closed, the later open window is found.
MemoryWindow* MemoryBackend::window(const std::string& label) const {
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
    if ((*it)->label() == label && !(*it)->closed()) return *it;
  return nullptr;
}

// With no callback set, a chosen item is ignored.
void MemoryBackend::choose_menu_item(const std::string& id) {
  if (on_custom_) on_custom_(id);
}

// The lock is held only to pop a task, so a task may post more through post_to_main without
// deadlock; tasks posted meanwhile run in this same loop before it returns.
void MemoryBackend::drain_tasks() {
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard lock(tasks_mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // A task runs whole, as a loop iteration does: events it fires do not run later tasks inside it.
    ++event_depth_;
    task();
    --event_depth_;
  }
}

Result<void> MemoryBackend::prepare(const BuiltInContext&) { return ok(); }

// owned_ keeps the window alive; windows_ keeps a plain pointer for label lookups; the caller
// receives only the proxy.
Result<std::unique_ptr<NativeWindow>> MemoryBackend::create_window(NativeWindowSpec spec) {
  if (fail_create_window) return make_error("the window system refused the window");
  owned_.push_back(std::make_unique<MemoryWindow>(std::move(spec), *this));
  windows_.push_back(owned_.back().get());
  return std::unique_ptr<NativeWindow>(std::make_unique<MemoryWindowProxy>(*owned_.back()));
}

Result<void> MemoryBackend::set_application_menu(const MenuBar& menu, std::function<void(const std::string&)> on_custom) {
  menu_ = menu;
  on_custom_ = std::move(on_custom);
  return ok();
}

// Not a real loop: after the ready hook, the queue is drained until empty, and run returns even if
// no exit was requested, with code 0 in that case.
int MemoryBackend::run(BackendRunHooks hooks) {
  hooks_ = std::move(hooks);
  run_log.emplace_back("ready");
  if (hooks_.ready) hooks_.ready();
  drain_tasks();
  return exit_code_.value_or(0);
}

// Only the first request counts. The exit_requested hook runs before the code is stored, then the
// exit hook runs after it.
void MemoryBackend::request_exit(int exit_code) {
  if (exit_code_) return;
  run_log.emplace_back("exit_requested");
  if (hooks_.exit_requested) hooks_.exit_requested(exit_code);
  exit_code_ = exit_code;
  run_log.emplace_back("exit");
  if (hooks_.exit) hooks_.exit(exit_code);
  // Like a process that ends: no hook runs after the exit, and none keeps the application alive.
  hooks_ = {};
  for (auto& w : owned_) w->clear_hooks();
}

// Locked because callers may be on any thread; the task runs later, in drain_tasks.
void MemoryBackend::post_to_main(std::function<void()> task) {
  std::lock_guard lock(tasks_mutex_);
  tasks_.push_back(std::move(task));
}

bool MemoryBackend::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

// The address is always logged, and the outcome is fixed now from fail_browser. done is posted
// rather than called inline, so it runs at the next drain; without done, nothing is posted.
void MemoryBackend::open_in_system_browser(const std::string& address, std::function<void(Result<void>)> done) {
  opened_in_browser.push_back(address);
  Result<void> outcome = fail_browser ? Result<void>(make_error("no handler for the address")) : ok();
  if (done) post_to_main([done = std::move(done), outcome = std::move(outcome)]() mutable { done(std::move(outcome)); });
}

}  // namespace halvix::platform
