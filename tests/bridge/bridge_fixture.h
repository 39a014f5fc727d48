// An application over the in-memory backend with the edition's context, the named services and the
// program's own dispatcher, and helpers that post page messages and read the bridge's answers.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/builtin_context.h"
#include "orv_update/update_status.h"
#include "platform/core/app_core.h"
#include "platform/core/services.h"
#include "platform/memory/memory_backend.h"

namespace halvix::test {

using nlohmann::json;
using namespace halvix::platform;

inline constexpr const char* kLocalPage = "halvix://localhost/index.html";
inline constexpr const char* kRemotePage = "https://app.halvix.cloud/";

// One answer as the page sees it: settle(id, value) on the callback id or on the error id.
struct Answer {
  bool resolved = false;
  json value;
};

class BridgeFixture : public ::testing::Test {
 protected:
  // Builds the application; a test may change the context or the builder first.
  void start(std::function<void(BuiltInContext&)> edit_context = {},
             std::function<void(ApplicationBuilder&)> edit_builder = {}) {
    auto context = config::build_builtin_context(config::embedded_assets());
    ASSERT_TRUE(context) << context.error_text();
    if (edit_context) edit_context(*context);
    backend = std::make_shared<MemoryBackend>();
    auto builder = new_application_builder(backend);
    add_plugin(builder, http_service());
    add_plugin(builder, opener_service());
    set_invoke_handler(builder, [](CommandCall& call) { return orv_update::dispatch_app_command(call); });
    if (edit_builder) edit_builder(builder);
    auto built = build_application(std::move(builder), std::move(*context));
    ASSERT_TRUE(built) << built.error_text();
    app = *built;
    run_event_loop(app, {});  // the in-memory loop runs its ready step and returns
  }

  void TearDown() override {
    if (!app) return;
    request_exit(app);
    app->windows.clear();  // windows hold the application handle
    app.reset();
  }

  MemoryWindow* window(const std::string& label) {
    if (auto* w = backend->window(label)) return w;
    auto made = create_app_window(default_window_settings(app, label, AppPage{"index.html"}));
    EXPECT_TRUE(made) << (made ? "" : made.error_text());
    return backend->window(label);
  }

  // Posts one call as the page at page_url in that window would; the ids are this call's own.
  void post(MemoryWindow* w, const std::string& page_url, const std::string& command, json payload = json::object(),
            std::optional<std::string> key = std::nullopt) {
    ++last_id;
    callback = last_id * 2;
    error = last_id * 2 + 1;
    json message{{"key", key.value_or(app->invoke_key)}, {"cmd", command}, {"callback", callback},
                 {"error", error}, {"payload", std::move(payload)}};
    w->fire_ipc(message.dump(), page_url);
  }

  // The answers to the last call among the scripts the window ran since `from`.
  std::vector<Answer> answers(MemoryWindow* w, std::size_t from = 0) const {
    std::vector<Answer> out;
    const std::string prefix = "window.__halvix_bridge && window.__halvix_bridge.settle(";
    const auto& scripts = w->evaluated_scripts();
    for (std::size_t i = from; i < scripts.size(); ++i) {
      const std::string& s = scripts[i];
      if (!s.starts_with(prefix) || !s.ends_with(");")) continue;
      const std::string inner = s.substr(prefix.size(), s.size() - prefix.size() - 2);
      const auto comma = inner.find(',');
      const auto id = std::stoull(inner.substr(0, comma));
      if (id != callback && id != error) continue;
      out.push_back({id == callback, json::parse(inner.substr(comma + 1))});
    }
    return out;
  }

  // Calls and waits (running posted tasks) for the one answer.
  Answer call(MemoryWindow* w, const std::string& page_url, const std::string& command,
              json payload = json::object()) {
    const std::size_t from = w->evaluated_scripts().size();
    post(w, page_url, command, std::move(payload));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (answers(w, from).empty() && std::chrono::steady_clock::now() < deadline) {
      backend->drain_tasks();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto found = answers(w, from);
    EXPECT_EQ(found.size(), 1u) << command;
    return found.empty() ? Answer{false, json("no answer")} : found.front();
  }

  std::shared_ptr<MemoryBackend> backend;
  AppHandle app;
  std::uint64_t last_id = 0, callback = 0, error = 0;
};

}  // namespace halvix::test
