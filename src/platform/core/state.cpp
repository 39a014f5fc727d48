// Managed state by type, and events to pages.
#include "platform/core/app_core.h"
#include "platform/core/bridge.h"

namespace halvix::platform::detail {

// try_emplace keeps the first value registered for a type. A second registration returns false and
// leaves the stored value in place, and a null app also gives false.
bool register_state_any(const AppHandle& app, std::type_index type, std::shared_ptr<void> value) {
  if (!app) return false;
  std::lock_guard lock(app->state_mutex);
  return app->state.try_emplace(type, std::move(value)).second;
}

// A shared_ptr copy is taken under the lock, so the caller keeps the value even if the map changes
// afterwards.
std::shared_ptr<void> lookup_state_any(const AppHandle& app, std::type_index type) {
  if (!app) return nullptr;
  std::lock_guard lock(app->state_mutex);
  auto it = app->state.find(type);
  return it == app->state.end() ? nullptr : it->second;
}

}  // namespace halvix::platform::detail

namespace halvix::platform {

Result<void> emit_to_window(const AppHandle& app, std::string_view event, std::string_view target_label,
                            std::string payload_json) {
  // Matching listeners are copied under the lock, so the delivery scripts later run without
  // holding listeners_mutex.
  std::vector<EventListener> targets;
  {
    std::lock_guard lock(app->listeners_mutex);
    for (const auto& l : app->event_listeners)
      if (l.event == event && l.window_label == target_label) targets.push_back(l);
  }
  if (targets.empty()) return ok();
  // If the app is gone when the main loop runs the task, nothing is delivered. Windows are found
  // by label at delivery time, closed ones are skipped, and script errors are ignored.
  std::weak_ptr<AppCore> weak = app;
  app->backend->post_to_main([weak, targets = std::move(targets), payload = std::move(payload_json)] {
    auto a = weak.lock();
    if (!a) return;
    for (const auto& l : targets)
      if (auto window = find_window_by_label(a, l.window_label))
        (void)window->native().evaluate_script(event_delivery_script(l.event, l.id, payload));
  });
  return ok();
}

}  // namespace halvix::platform
