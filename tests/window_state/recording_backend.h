// A pass-through over the in-memory backend that logs every window setter call, so that tests
// can see the order in which a window is restored.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory/memory_backend.h"

namespace halvix::testing {

// Wraps a window from the in-memory backend and forwards every call to it unchanged. Only the six
// setters also append a line to log_; getters, navigation, scripts, close and when_settled are not
// logged.
class RecordingWindow final : public platform::NativeWindow {
 public:
  // log_ refers to an element of RecordingBackend::calls, so the backend must outlive its windows.
  // std::map keeps that reference valid as more labels are inserted.
  RecordingWindow(std::unique_ptr<platform::NativeWindow> inner, std::vector<std::string>& log)
      : inner_(std::move(inner)), log_(log) {}

  Result<void> navigate(const std::string& url) override { return inner_->navigate(url); }
  Result<void> evaluate_script(const std::string& script) override { return inner_->evaluate_script(script); }
  Result<std::string> current_url() override { return inner_->current_url(); }
  Result<void> close() override { return inner_->close(); }
  Result<platform::PhysicalSize> inner_size() override { return inner_->inner_size(); }
  Result<std::optional<platform::PhysicalPosition>> outer_position() override { return inner_->outer_position(); }
  Result<bool> is_maximized() override { return inner_->is_maximized(); }
  Result<bool> is_minimized() override { return inner_->is_minimized(); }
  Result<bool> is_visible() override { return inner_->is_visible(); }
  Result<bool> is_decorated() override { return inner_->is_decorated(); }
  Result<bool> is_fullscreen() override { return inner_->is_fullscreen(); }
  Result<bool> is_resizable() override { return inner_->is_resizable(); }
  Result<void> set_decorations(bool decorated) override {
    // Each setter logs before forwarding, so a call is recorded even when the inner call fails.
    // Lines are fixed text such as "set_outer_position -1920,-8" or "set_inner_size 1440x900",
    // which tests compare exactly.
    log_.push_back(std::string("set_decorations ") + (decorated ? "true" : "false"));
    return inner_->set_decorations(decorated);
  }
  Result<void> set_outer_position(platform::PhysicalPosition p) override {
    log_.push_back("set_outer_position " + std::to_string(p.x) + "," + std::to_string(p.y));
    return inner_->set_outer_position(p);
  }
  Result<void> set_inner_size(platform::PhysicalSize s) override {
    log_.push_back("set_inner_size " + std::to_string(s.width) + "x" + std::to_string(s.height));
    return inner_->set_inner_size(s);
  }
  Result<void> maximize() override {
    log_.emplace_back("maximize");
    return inner_->maximize();
  }
  Result<void> set_fullscreen(bool fullscreen) override {
    log_.push_back(std::string("set_fullscreen ") + (fullscreen ? "true" : "false"));
    return inner_->set_fullscreen(fullscreen);
  }
  Result<void> show_and_focus() override {
    log_.emplace_back("show_and_focus");
    return inner_->show_and_focus();
  }
  void when_settled(std::function<void()> done) override { inner_->when_settled(std::move(done)); }

 private:
  std::unique_ptr<platform::NativeWindow> inner_;
  std::vector<std::string>& log_;
};

class RecordingBackend final : public platform::Backend {
 public:
  explicit RecordingBackend(std::shared_ptr<platform::MemoryBackend> memory) : memory_(std::move(memory)) {}

  // Setter calls per window label, in order.
  std::map<std::string, std::vector<std::string>> calls;

  Result<void> prepare(const platform::BuiltInContext& context) override { return memory_->prepare(context); }
  Result<std::unique_ptr<platform::NativeWindow>> create_window(platform::NativeWindowSpec spec) override {
    // The log is taken before spec is moved into the inner backend, because the label cannot be
    // relied on after the move. An empty log appears even if creation fails, and a second window
    // with the same label appends to the same log.
    auto& log = calls[spec.label];
    auto inner = memory_->create_window(std::move(spec));
    if (!inner) return inner.error();
    // The RecordingWindow pointer is converted to the base-class unique_ptr that the Result holds.
    return std::unique_ptr<platform::NativeWindow>(std::make_unique<RecordingWindow>(std::move(*inner), log));
  }
  Result<void> set_application_menu(const platform::MenuBar& menu,
                                    std::function<void(const std::string&)> on_custom) override {
    return memory_->set_application_menu(menu, std::move(on_custom));
  }
  std::vector<platform::Monitor> monitors() override { return memory_->monitors(); }
  // The run hooks hold the application, which holds this backend: the in-memory backend gets
  // forwarders that hold them weakly, and release_run_hooks() ends the cycle after a test.
  int run(platform::BackendRunHooks hooks) override {
    // hooks_ alone owns the real hooks, and the forwarders hold only weak_ptrs. After
    // release_run_hooks(), every forwarded call finds nothing and does nothing, and the
    // application the hooks held can be freed.
    hooks_ = std::make_shared<platform::BackendRunHooks>(std::move(hooks));
    std::weak_ptr<platform::BackendRunHooks> weak = hooks_;
    platform::BackendRunHooks forward;
    forward.ready = [weak] {
      // Each forwarder also checks that its own hook is set, because a BackendRunHooks may leave
      // some of them empty.
      if (auto h = weak.lock(); h && h->ready) h->ready();
    };
    forward.exit_requested = [weak](int code) {
      if (auto h = weak.lock(); h && h->exit_requested) h->exit_requested(code);
    };
    forward.exit = [weak](int code) {
      if (auto h = weak.lock(); h && h->exit) h->exit(code);
    };
    return memory_->run(std::move(forward));
  }
  // Must be called after a test that ran the backend; otherwise the hooks keep the application
  // alive.
  void release_run_hooks() { hooks_.reset(); }
  void request_exit(int exit_code) override { memory_->request_exit(exit_code); }
  void post_to_main(std::function<void()> task) override { memory_->post_to_main(std::move(task)); }
  bool on_main_thread() const override { return memory_->on_main_thread(); }
  void open_in_system_browser(const std::string& address, std::function<void(Result<void>)> done) override {
    memory_->open_in_system_browser(address, std::move(done));
  }

 private:
  std::shared_ptr<platform::MemoryBackend> memory_;
  std::shared_ptr<platform::BackendRunHooks> hooks_;
};

}  // namespace halvix::testing
