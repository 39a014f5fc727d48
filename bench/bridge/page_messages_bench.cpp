// Page messages at the 4 MiB cap and window-state files at the 1 MiB cap, in the shapes that cost a
// reader most: many sibling objects or arrays, many keys, one long string, deep nesting. A message
// goes through the whole bridge of an application on the in-memory backend, with a wrong key (one
// scan, then dropped) and with the right key, to the status command, which ignores its arguments
// (one scan, then the answer), and to the event service's emit, which reads them (one scan more and
// the value built: linear, but a value of a million parts costs what its allocations cost).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "config/builtin_context.h"
#include "orv_update/update_status.h"
#include "platform/core/app_core.h"
#include "platform/core/bridge.h"
#include "platform/core/page_json.h"
#include "platform/memory/memory_backend.h"
#include "platform/window_state/window_state_file.h"

namespace {

using namespace halvix::platform;

// Elements repeated between `open` and `close` up to `cap` bytes in all.
std::string fill(std::string open, const std::string& element, const std::string& close, std::size_t cap) {
  open.reserve(cap);
  while (open.size() + element.size() + 1 + close.size() <= cap) open += element + ",";
  if (open.back() == ',') open.pop_back();
  return open + close;
}

std::string many_keys(std::string open, const std::string& close, std::size_t cap) {
  open.reserve(cap);
  for (std::size_t i = 0; open.size() + 24 + close.size() <= cap; ++i) open += "\"k" + std::to_string(i) + "\":0,";
  open.pop_back();
  return open + close;
}

// A payload of the shape, in a message of at most the cap with the given head.
std::string payload_shape(int shape, const std::string& head) {
  const std::string open = head + R"("payload":{"event":"note","payload":)";
  const std::size_t cap = kPageMessageMaxBytes;
  switch (shape) {
    case 0: return fill(open + "[", "{}", "]}}", cap);
    case 1: return fill(open + "[", "[]", "]}}", cap);
    case 2: return many_keys(open + "{", "}}}", cap);
    case 3: return open + "\"" + std::string(cap - open.size() - 5, 'a') + "\"}}";
    case 4: return fill(open + "[", R"("\u00e9\n")", "]}}", cap);
    // Arrays nested up to the bound, side by side: the message, its payload, the event's payload and
    // this array are four levels.
    case 5: return fill(open + "[", std::string(60, '[') + std::string(60, ']'), "]}}", cap);
    default: {
      const std::size_t depth = (cap - open.size() - 3) / 2;
      return open + std::string(depth, '[') + std::string(depth, ']') + "}}";
    }
  }
}
const char* const kShapeNames[] = {"sibling objects", "sibling arrays", "many keys",   "long string",
                                   "escaped strings", "nesting at the bound", "deep nesting"};
// The calls: a wrong key; the right key to a command that ignores its arguments, and to one that reads them.
const char* const kCallNames[] = {"wrong key", "right key, status command", "right key, emit"};

struct Shell {
  std::shared_ptr<MemoryBackend> backend;
  AppHandle app;
  WindowRef window;
};

Shell& shell() {
  static Shell s = [] {
    Shell made;
    auto context = halvix::config::build_builtin_context(halvix::config::embedded_assets());
    if (!context) std::abort();
    made.backend = std::make_shared<MemoryBackend>();
    auto builder = new_application_builder(made.backend);
    set_invoke_handler(builder, [](CommandCall& call) { return halvix::orv_update::dispatch_app_command(call); });
    auto built = build_application(std::move(builder), std::move(*context));
    if (!built) std::abort();
    made.app = *built;
    made.app->clock = [] { return std::chrono::steady_clock::time_point{}; };  // one wrong-key line in all
    run_event_loop(made.app, {});
    auto window = create_app_window(default_window_settings(made.app, "main", AppPage{"index.html"}));
    if (!window) std::abort();
    made.window = *window;
    return made;
  }();
  return s;
}

void BM_PageMessage(benchmark::State& state) {
  Shell& s = shell();
  const auto kind = state.range(1);
  const std::string head = R"({"key":")" + (kind != 0 ? s.app->invoke_key : std::string("wrong")) + R"(","cmd":")" +
                           (kind == 1 ? "orv_update_status" : "plugin:event|emit") + R"(","callback":2,"error":3,)";
  const std::string body = payload_shape(static_cast<int>(state.range(0)), head);
  if (body.size() > kPageMessageMaxBytes) std::abort();
  state.SetLabel(std::string(kShapeNames[state.range(0)]) + ", " + kCallNames[kind]);
  for (auto _ : state) {
    handle_page_message(s.app, s.window, body, "halvix://localhost/index.html");
    s.backend->drain_tasks();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_PageMessage)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

std::string window_state_shape(int shape) {
  const std::size_t cap = kWindowStateMaxFileBytes;
  const std::string state =
      R"("width":1,"height":2,"x":3,"y":4,"prev_x":5,"prev_y":6,"maximized":false,"visible":true,"decorated":true,"fullscreen":false)";
  switch (shape) {
    case 0: return fill(R"({"main":[)", "{}", "]}", cap);
    case 1: return fill(R"({"main":{)" + state + R"(,"extra":[)", "[]", "]}}", cap);
    case 2: return many_keys(R"({"main":{)" + state + R"(,"extra":{)", "}}}", cap);
    case 3: return R"({"main":{)" + state + R"(},")" + std::string(cap - 200 - state.size(), 'a') + R"(":{)" + state + "}}";
    case 4: {
      std::string labels = "{";
      for (int i = 0; labels.size() + state.size() + 16 < cap; ++i) labels += "\"w" + std::to_string(i) + "\":{" + state + "},";
      labels.back() = '}';
      return labels;
    }
    // The file, the state and the member are three levels.
    case 5: return fill(R"({"main":{)" + state + R"(,"extra":[)", std::string(61, '[') + std::string(61, ']'), "]}}", cap);
    default: return std::string(cap / 2, '[') + std::string(cap / 2, ']');
  }
}
const char* const kFileShapeNames[] = {"sibling objects",     "sibling arrays in a state", "many keys in a state",
                                       "long label",          "many states", "nesting at the bound",
                                       "deep nesting"};

void BM_WindowStateFile(benchmark::State& state) {
  const std::string text = window_state_shape(static_cast<int>(state.range(0)));
  if (text.size() > kWindowStateMaxFileBytes) std::abort();
  state.SetLabel(kFileShapeNames[state.range(0)]);
  for (auto _ : state) benchmark::DoNotOptimize(parse_window_state_file(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WindowStateFile)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace
