// A fixture for the update service: the loopback feed server, a real signing key, an installed
// bundle, and an application over the in-memory backend with window "main" listening for events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "orv_update/ready.h"
#include "orv_update/update_service.h"
#include "orv_update/update_status.h"
#include "platform/core/app.h"
#include "platform/core/app_core.h"
#include "platform/memory/memory_backend.h"
#include "platform/window_state/window_state_service.h"
#include "support/test_support.h"

namespace halvix::test {

// The feed server and key pairs are shared by the suite. Each test gets its own folder, an
// installed bundle at 1.0.1 and its own app.
class UpdateServiceFixture : public ::testing::Test {
 protected:
  // One HTTPS server process and two minisign key pairs serve all tests, since creating them
  // spawns programs.
  static void SetUpTestSuite() {
    server = new FeedServer();
    keys = new TempDir();
    key = new MinisignKey(make_minisign_key(keys->path(), "update"));
    other = new MinisignKey(make_minisign_key(keys->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete other;
    delete key;
    delete keys;
    delete server;
  }

  // The environment is set before the app is built: ORV_UPDATE_FEED is cleared and XDG_CONFIG_HOME
  // points into this test's folder. The server log and feed are also cleared, so each test starts
  // with no feed and no recorded requests.
  void SetUp() override {
    ASSERT_TRUE(server->running());
    unsetenv("ORV_UPDATE_FEED");
    setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
    server->clear_log();
    server->remove("latest.json");
    exe = make_installed_bundle(dir.path(), "1.0.1");
    app = make_app(true);
  }
  void TearDown() override {
    // A started update thread is detached: one still ending after its test would outlive the process's
    // clean-up, and its TLS connection state would be reported as leaked.
    for (int i = 0; i < 6000 && update_thread_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(update_thread_running()) << "the update thread did not end";
    unsetenv("ORV_UPDATE_FEED");
    unsetenv("XDG_CONFIG_HOME");
  }

  // Reads each thread's comm name under /proc/self/task. An error opening or walking the folder
  // ends the scan and reports no such thread.
  static bool update_thread_running() {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) {
      std::ifstream comm(it->path() / "comm");
      std::string name;
      if (std::getline(comm, name) && name == orv_update::kThreadName) return true;
    }
    return false;
  }

  // Replaces `backend` on each call, so scripts() reads the newest app's window. The updater
  // config points at the shared server's latest.json and trusts `key`; with `with_updater` false
  // the app has no updater plugin config.
  platform::AppHandle make_app(bool with_updater) {
    backend = std::make_shared<platform::MemoryBackend>();
    auto builder = platform::new_application_builder(backend);
    platform::WindowStateSettings window_state;
    platform::add_plugin(builder, platform::build_plugin(window_state));
    platform::BuiltInContext context;
    context.config.identifier = "com.halvix.test";
    context.package.version = *parse_semver("1.0.1");
    if (with_updater)
      context.config.plugins["updater"] = {{"endpoints", {server->url("latest.json")}},
                                           {"pubkey", key->pubkey_base64},
                                           {"windows", {{"installMode", "passive"}}}};
    auto built = platform::build_application(std::move(builder), std::move(context));
    EXPECT_TRUE(built) << (built ? "" : built.error_text());
    auto handle = *built;
    auto window = platform::create_app_window(
        platform::default_window_settings(handle, "main", *url::parse_url("https://app.halvix.cloud/")));
    EXPECT_TRUE(window);
    // Subscribes window "main" to "orv-update" events, under the listener lock, before the handle
    // is returned.
    std::lock_guard lock(handle->listeners_mutex);
    handle->event_listeners.push_back({"main", "orv-update", 7});
    return handle;
  }

  // The installed executable path, plus client options that trust the test CA.
  orv_update::UpdateCheckOptions options() const { return {exe, server->client_options()}; }

  // Serves a signed package for `version` and a feed announcing `feed_version` that names it.
  void publish(const std::string& version, std::string feed_version = {}, std::string comment = {},
               const MinisignKey* signer = nullptr, const std::string& feed_path = "latest.json") {
    // An empty feed_version announces the signed version; a different one makes the feed disagree
    // with the signature.
    if (feed_version.empty()) feed_version = version;
    const std::string name = "pkg-" + version + ".tar.gz";
    const std::string package = make_bundle_package(version);
    // Written under the shared keys folder because minisign signs files, then served under the
    // same name.
    write_file(keys->path() / name, package);
    const std::string signature = sign_file(signer ? *signer : *key, keys->path() / name, false, comment);
    server->serve(name, package);
    server->serve(feed_path, nlohmann::json{{"version", feed_version},
                                                {"pub_date", "2024-05-01T10:00:00Z"},
                                                {"platforms",
                                                 {{platform_key(), {{"url", server->url(name)}, {"signature", signature}}}}}}
                                     .dump());
  }

  // One pass through the loop (which prints the check-failed line); yields standard error.
  std::string loop_once() {
    orv_update::UpdateLoopOptions loop;
    loop.check = options();
    // The sleep callback returns false at once without waiting, which ends the loop after its
    // first pass.
    loop.sleep = [](std::chrono::seconds) { return false; };
    ::testing::internal::CaptureStderr();
    orv_update::run_update_loop(app, loop);
    return ::testing::internal::GetCapturedStderr();
  }

  // Returns the app's Ready state, first registering an empty one if none exists.
  std::shared_ptr<orv_update::Ready> ready() {
    auto r = platform::lookup_state<orv_update::Ready>(app);
    if (!r) {
      platform::register_state(app, std::make_shared<orv_update::Ready>());
      r = platform::lookup_state<orv_update::Ready>(app);
    }
    return r;
  }
  // Reads `pending` under Ready's lock; gives nullopt when nothing is pending.
  std::optional<std::string> pending_version() {
    auto r = ready();
    std::lock_guard lock(r->lock);
    return r->pending ? std::optional<std::string>(r->pending->update.version) : std::nullopt;
  }
  // What reached the page once the main loop has run the tasks posted so far.
  std::vector<std::string> scripts() {
    // Runs the tasks posted to the main loop first; otherwise scripts posted from the update
    // thread would not have been evaluated yet.
    backend->drain_tasks();
    return backend->window("main")->evaluated_scripts();
  }
  int package_requests() {
    int n = 0;
    // Each request line beginning with "/pkg-" counts once, the bool adding 0 or 1.
    for (const auto& line : server->requests()) n += line.starts_with("/pkg-");
    return n;
  }

  inline static FeedServer* server = nullptr;
  inline static TempDir* keys = nullptr;
  inline static MinisignKey* key = nullptr;
  inline static MinisignKey* other = nullptr;
  // Per-test members; `dir` and everything in it is removed after each test.
  TempDir dir;
  fs::path exe;
  std::shared_ptr<platform::MemoryBackend> backend;
  platform::AppHandle app;
};

}  // namespace halvix::test
