// The window-state service: cache, restore on creation, trackers and saves.
#include "platform/window_state/window_state_service.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/core/system.h"

namespace halvix::platform {
namespace {

// The managed state behind the plugin: one per application.
class WindowStateService {
 public:
  explicit WindowStateService(WindowStateSettings s) : settings(std::move(s)) {}

  bool takes_part(std::string_view label) const { return !settings.filter || settings.filter(label); }

  // A window's restore lasts until the window system has answered it: the moves and resizes it
  // causes arrive as events after the restore's calls return, and none of them is the user's.
  bool restoring(const std::string& label) {
    std::lock_guard lock(restoring_mutex_);
    return restoring_.count(label) != 0;
  }
  void begin_restore(const std::string& label) {
    std::lock_guard lock(restoring_mutex_);
    restoring_.insert(label);
  }
  void end_restore(const std::string& label) {
    std::lock_guard lock(restoring_mutex_);
    restoring_.erase(label);
  }

  const WindowStateSettings settings;
  std::mutex cache_mutex;
  WindowStateCache cache;

 private:
  // Separate from the cache lock, which the restore holds while its own events may come in.
  std::mutex restoring_mutex_;
  std::set<std::string> restoring_;
};

#define HALVIX_TRY_ASSIGN(var, expr) \
  auto var##_result = (expr);        \
  if (!var##_result) return var##_result.error();

// Reads the window into the state, part by part as the flags ask. A maximised or minimised
// window keeps its last normal size and position.
Result<void> update_from_window(NativeWindow& window, WindowState& state, unsigned flags) {
  bool maximized = false;
  bool minimized = false;
  if (flags & (WINDOW_STATE_SIZE | WINDOW_STATE_POSITION | WINDOW_STATE_MAXIMIZED)) {
    HALVIX_TRY_ASSIGN(max, window.is_maximized());
    maximized = *max_result;
  }
  if (flags & (WINDOW_STATE_SIZE | WINDOW_STATE_POSITION)) {
    HALVIX_TRY_ASSIGN(min, window.is_minimized());
    minimized = *min_result;
  }
  if (flags & WINDOW_STATE_MAXIMIZED) state.maximized = maximized;
  if (flags & WINDOW_STATE_FULLSCREEN) {
    HALVIX_TRY_ASSIGN(fs, window.is_fullscreen());
    state.fullscreen = *fs_result;
  }
  if (flags & WINDOW_STATE_DECORATIONS) {
    HALVIX_TRY_ASSIGN(dec, window.is_decorated());
    state.decorated = *dec_result;
  }
  if (flags & WINDOW_STATE_VISIBLE) {
    HALVIX_TRY_ASSIGN(vis, window.is_visible());
    state.visible = *vis_result;
  }
  const bool normal = !maximized && !minimized;
  if ((flags & WINDOW_STATE_SIZE) && normal) {
    HALVIX_TRY_ASSIGN(size, window.inner_size());
    // Some systems report 0x0 for a window being hidden; keep the last real size.
    if (size_result->width > 0 && size_result->height > 0) {
      state.width = size_result->width;
      state.height = size_result->height;
    }
  }
  if ((flags & WINDOW_STATE_POSITION) && normal) {
    HALVIX_TRY_ASSIGN(pos, window.outer_position());
    // Unknown (Wayland): the position that another session stored stays.
    if (*pos_result) {
      state.x = (*pos_result)->x;
      state.y = (*pos_result)->y;
    }
  }
  return ok();
}

// A monitor holds a point when the point lies in it: left and top inclusive, right and bottom not.
bool monitor_holds(const Monitor& m, std::int64_t px, std::int64_t py) {
  const std::int64_t left = m.position.x, top = m.position.y;
  return px >= left && px < left + m.size.width && py >= top && py < top + m.size.height;
}

bool any_corner_on_a_monitor(const WindowState& s, const std::vector<Monitor>& monitors) {
  const std::int64_t left = s.x, top = s.y;
  const std::int64_t right = left + s.width, bottom = top + s.height;
  return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
    return monitor_holds(m, left, top) || monitor_holds(m, right, top) || monitor_holds(m, left, bottom) ||
           monitor_holds(m, right, bottom);
  });
}

// Applies the saved state, or records the window's own state when there is none. The caller
// holds the cache lock and has marked the window as restoring.
Result<void> restore_locked(const AppHandle& app, WindowStateService& service, Window& window, unsigned flags) {
  NativeWindow& native = window.native();
  auto it = service.cache.find(window.label());
  if (it != service.cache.end() && !it->second.is_empty()) {
    const WindowState s = it->second;
    if (flags & WINDOW_STATE_DECORATIONS)
      if (auto r = native.set_decorations(s.decorated); !r) return r;
    if (flags & WINDOW_STATE_POSITION) {
      // Where positions are unknown (Wayland) the window cannot be placed either.
      HALVIX_TRY_ASSIGN(here, native.outer_position());
      if (*here_result && any_corner_on_a_monitor(s, app_backend(app).monitors())) {
        const PhysicalPosition target = s.maximized ? PhysicalPosition{s.prev_x, s.prev_y} : PhysicalPosition{s.x, s.y};
        if (auto r = native.set_outer_position(target); !r) return r;
      }
    }
    if (flags & WINDOW_STATE_SIZE)
      if (auto r = native.set_inner_size(PhysicalSize{s.width, s.height}); !r) return r;
    if ((flags & WINDOW_STATE_MAXIMIZED) && s.maximized)
      if (auto r = native.maximize(); !r) return r;
    if (flags & WINDOW_STATE_FULLSCREEN)
      if (auto r = native.set_fullscreen(s.fullscreen); !r) return r;
    if ((flags & WINDOW_STATE_VISIBLE) && s.visible)
      if (auto r = native.show_and_focus(); !r) return r;
    return ok();
  }

  WindowState current;
  if (flags & WINDOW_STATE_SIZE) {
    HALVIX_TRY_ASSIGN(size, native.inner_size());
    current.width = size_result->width;
    current.height = size_result->height;
  }
  if (flags & WINDOW_STATE_POSITION) {
    HALVIX_TRY_ASSIGN(pos, native.outer_position());
    if (*pos_result) {
      current.x = (*pos_result)->x;
      current.y = (*pos_result)->y;
    }
  }
  if (flags & WINDOW_STATE_MAXIMIZED) {
    HALVIX_TRY_ASSIGN(max, native.is_maximized());
    current.maximized = *max_result;
  }
  if (flags & WINDOW_STATE_VISIBLE) {
    HALVIX_TRY_ASSIGN(vis, native.is_visible());
    current.visible = *vis_result;
  }
  if (flags & WINDOW_STATE_DECORATIONS) {
    HALVIX_TRY_ASSIGN(dec, native.is_decorated());
    current.decorated = *dec_result;
  }
  if (flags & WINDOW_STATE_FULLSCREEN) {
    HALVIX_TRY_ASSIGN(fs, native.is_fullscreen());
    current.fullscreen = *fs_result;
  }
  service.cache.insert_or_assign(window.label(), current);
  if (flags & WINDOW_STATE_VISIBLE) return native.show_and_focus();
  return ok();
}

void on_window_created(const AppHandle& app, const WindowRef& window) {
  auto service = lookup_state<WindowStateService>(app);
  if (!service || !service->takes_part(window->label())) return;
  const unsigned flags = service->settings.flags;
  const std::string label = window->label();
  service->begin_restore(label);
  {
    std::lock_guard lock(service->cache_mutex);
    (void)restore_locked(app, *service, *window, flags);
    service->cache.try_emplace(label, WindowState{});
  }
  std::weak_ptr<WindowStateService> weak = service;
  window->native().when_settled([weak, label] {
    if (auto s = weak.lock()) s->end_restore(label);
  });
}

// Keeps a window's cache entry current between saves.
void track(const WindowRef& window, const WindowEvent& event) {
  auto service = lookup_state<WindowStateService>(window->app());
  if (!service || !service->takes_part(window->label())) return;
  if (event.kind == WindowEventKind::Destroyed) {
    service->end_restore(window->label());
    return;
  }
  // A restore causes moves and resizes of its own; it may also hold the cache lock.
  if (service->restoring(window->label())) return;
  const unsigned flags = service->settings.flags;
  NativeWindow& native = window->native();

  switch (event.kind) {
    case WindowEventKind::Moved: {
      if (!(flags & WINDOW_STATE_POSITION)) return;
      auto minimized = native.is_minimized();
      if (!minimized || *minimized) return;
      std::lock_guard lock(service->cache_mutex);
      auto it = service->cache.find(window->label());
      if (it == service->cache.end()) return;
      it->second.prev_x = it->second.x;
      it->second.prev_y = it->second.y;
      it->second.x = event.position.x;
      it->second.y = event.position.y;
      return;
    }
    case WindowEventKind::Resized: {
      if (!(flags & WINDOW_STATE_SIZE)) return;
      auto minimized = native.is_minimized();
      auto maximized = native.is_maximized();
      auto decorated = native.is_decorated();
      auto resizable = native.is_resizable();
      if (!minimized || !maximized || !decorated || !resizable) return;
      // Undecorated or fixed-size windows can report themselves maximised when they are not.
      const bool really_maximized = *maximized && *decorated && *resizable;
      if (*minimized || really_maximized) return;
      // A 0x0 size (a window being hidden) is no size to restore to.
      if (event.size.width == 0 || event.size.height == 0) return;
      std::lock_guard lock(service->cache_mutex);
      auto it = service->cache.find(window->label());
      if (it == service->cache.end()) return;
      it->second.width = event.size.width;
      it->second.height = event.size.height;
      return;
    }
    case WindowEventKind::CloseRequested: {
      std::lock_guard lock(service->cache_mutex);
      auto it = service->cache.find(window->label());
      if (it == service->cache.end()) return;
      WindowState updated = it->second;
      if (update_from_window(native, updated, flags)) it->second = updated;
      return;
    }
    default:
      return;
  }
}

#undef HALVIX_TRY_ASSIGN

}  // namespace

Plugin build_plugin(WindowStateSettings settings) {
  Plugin plugin;
  plugin.name = "window-state";
  plugin.on_build = [settings](const AppHandle& app) -> Result<void> {
    auto service = std::make_shared<WindowStateService>(settings);
    // Read once; a missing folder, a missing or oversized file or damaged content all start from
    // nothing.
    if (auto folder = app_config_folder(app))
      if (auto text = read_file(join_path(*folder, settings.filename), kWindowStateMaxFileBytes))
        service->cache = parse_window_state_file(*text);
    register_state(app, std::move(service));
    return ok();
  };
  plugin.on_window_created = on_window_created;
  plugin.on_window_event = track;
  plugin.on_run_event = [](const AppHandle& app, const RunEvent& event) {
    if (event.kind != RunEventKind::Exit) return;
    if (auto service = lookup_state<WindowStateService>(app))
      (void)save_window_state(app, service->settings.flags);
  };
  return plugin;
}

Result<void> save_window_state(const AppHandle& app, unsigned flags) {
  auto service = lookup_state<WindowStateService>(app);
  if (!service) return make_error("the window-state service is not registered");
  auto folder = app_config_folder(app);
  if (!folder) return folder.error();

  std::lock_guard lock(service->cache_mutex);
  // Work on a copy so that a window that cannot be read leaves the cache as it was.
  WindowStateCache updated = service->cache;
  for (auto& [label, state] : updated) {
    // An entry whose label the filter leaves out (left by an older file) is kept, never updated.
    if (!service->takes_part(label)) continue;
    auto window = find_window_by_label(app, label);
    if (!window) continue;
    if (auto r = update_from_window(window->native(), state, flags); !r) return r;
  }
  service->cache = std::move(updated);

  if (auto r = make_directories(*folder); !r) return r;
  return write_file_atomically(join_path(*folder, service->settings.filename),
                               serialize_window_state_file(service->cache));
}

}  // namespace halvix::platform
