// Fuzzes page messages through the bridge of an application on the in-memory backend, with the
// edition's tables, the opener service and the program's own commands. The first byte picks the
// page that sends; "@KEY@" in the message stands for this launch's invoke key. A message gets at
// most one answer, and every answer is a well-formed settle call whose value is JSON. The members
// an event's emit reads apart, its payload as text, are what the built arguments give.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/builtin_context.h"
#include "orv_update/update_status.h"
#include "platform/core/app_core.h"
#include "platform/core/page_json.h"
#include "platform/core/services.h"
#include "platform/memory/memory_backend.h"

namespace {

using namespace halvix::platform;
using nlohmann::json;

constexpr const char* kPages[] = {"halvix://localhost/index.html", "https://app.halvix.cloud/", "",
                                  "https://evil.example/", "halvix://localhost/other.html"};

struct Shell {
  std::shared_ptr<MemoryBackend> backend;
  AppHandle app;
};

// One application for the run: building one per message would measure the tables, not the bridge.
// It is built again when a command closed its window.
Shell& shell() {
  static Shell s;
  MemoryWindow* main = s.backend ? s.backend->window("main") : nullptr;
  if (main && !main->closed()) return s;
  if (s.app) {
    request_exit(s.app);
    s.app->windows.clear();
    s.app.reset();
  }
  auto context = halvix::config::build_builtin_context(halvix::config::embedded_assets());
  if (!context) std::abort();
  s.backend = std::make_shared<MemoryBackend>();
  auto builder = new_application_builder(s.backend);
  add_plugin(builder, opener_service());
  set_invoke_handler(builder, [](CommandCall& call) { return halvix::orv_update::dispatch_app_command(call); });
  auto built = build_application(std::move(builder), std::move(*context));
  if (!built) std::abort();
  s.app = *built;
  // A clock that stands still: one wrong-key line per window for the whole run.
  s.app->clock = [] { return std::chrono::steady_clock::time_point{}; };
  run_event_loop(s.app, {});
  if (!create_app_window(default_window_settings(s.app, "main", AppPage{"index.html"}))) std::abort();
  return s;
}

void check_answer(const std::string& script) {
  constexpr std::string_view prefix = "window.__halvix_bridge && window.__halvix_bridge.settle(";
  const std::string_view s = script;
  if (!s.starts_with(prefix) || !s.ends_with(");")) return;  // not an answer
  const std::string_view inner = s.substr(prefix.size(), s.size() - prefix.size() - 2);
  const auto comma = inner.find(',');
  if (comma == std::string_view::npos || inner.find_first_not_of("0123456789") != comma ||
      json::parse(inner.substr(comma + 1), nullptr, false).is_discarded()) {
    std::fprintf(stderr, "malformed answer: %s\n", script.c_str());
    std::abort();
  }
}

void check_members_as_text(const std::string& body) {
  constexpr std::array<std::string_view, 2> kValues = {"event", "target"};
  const auto whole = read_page_arguments(body);
  const auto members = read_page_argument_members(body, "payload", kValues);
  if (members.has_value() != whole.has_value()) {
    std::fprintf(stderr, "arguments read %s, members %s\n", whole ? "whole" : "not at all", members ? "read" : "not");
    std::abort();
  }
  if (!whole) return;
  const ArgumentMembers expected = argument_members_of(*whole, "payload", kValues);
  if (members->text != expected.text || members->values != expected.values) {
    std::fprintf(stderr, "members as text: %s\nbuilt: %s\n", members->text.c_str(), expected.text.c_str());
    std::abort();
  }
}

bool is_answer(const std::string& script) { return script.starts_with("window.__halvix_bridge && window.__halvix_bridge.settle("); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Shell& s = shell();
  const std::string page = kPages[data[0] % std::size(kPages)];
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (auto at = body.find("@KEY@"); at != std::string::npos; at = body.find("@KEY@", at + s.app->invoke_key.size()))
    body.replace(at, 5, s.app->invoke_key);

  check_members_as_text(body);

  MemoryWindow* main = s.backend->window("main");
  const std::size_t before = main->evaluated_scripts().size();
  main->fire_ipc(body, page);
  s.backend->drain_tasks();
  std::size_t answers = 0;
  const auto& scripts = main->evaluated_scripts();
  for (std::size_t i = before; i < scripts.size(); ++i) {
    if (!is_answer(scripts[i])) continue;
    ++answers;
    check_answer(scripts[i]);
  }
  if (answers > 1) {
    std::fprintf(stderr, "%zu answers to one message\n", answers);
    std::abort();
  }
  return 0;
}
