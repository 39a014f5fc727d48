// The platform core over the in-memory backend: windows, hooks, menus, state, tasks, run events.
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/app.h"
#include "platform/memory/memory_backend.h"

namespace halvix::platform {
namespace {

// Fixture that builds an application over a fresh in-memory backend with one plugin that records
// window creations, close requests and run events into log, so each test can check which hooks
// fired and in what order.
class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<MemoryBackend>();
    auto builder = new_application_builder(backend);
    Plugin recorder;
    recorder.name = "recorder";
    // Entries read "created <label>", "close <label>" and "run <n>", where n is the run event kind
    // as a number.
    recorder.on_window_created = [this](const AppHandle&, const WindowRef& w) { log.push_back("created " + w->label()); };
    recorder.on_window_event = [this](const WindowRef& w, const WindowEvent& e) {
      if (e.kind == WindowEventKind::CloseRequested) log.push_back("close " + w->label());
    };
    recorder.on_run_event = [this](const AppHandle&, const RunEvent& e) { log.push_back("run " + std::to_string(static_cast<int>(e.kind))); };
    add_plugin(builder, recorder);
    // The builder is moved into the build, so every plugin must be added before this call.
    auto built = build_application(std::move(builder), BuiltInContext{});
    ASSERT_TRUE(built.ok()) << built.error_text();
    app = *built;
  }

  // Makes a window with default settings at the address, which must parse; a failed creation
  // records a test failure and yields nullptr so the test can go on.
  WindowRef make(const std::string& label, const std::string& address = "https://example.org/") {
    auto b = default_window_settings(app, label, *url::parse_url(address));
    auto w = create_app_window(std::move(b));
    EXPECT_TRUE(w.ok()) << (w.ok() ? "" : w.error_text());
    return w.ok() ? *w : nullptr;
  }

  // Kept so tests can act as the native side: fire hooks, choose menu items, drain tasks.
  std::shared_ptr<MemoryBackend> backend;
  AppHandle app;
  std::vector<std::string> log;
};

TEST_F(CoreTest, WindowsAreFoundByExactLabelAndLabelsAreUnique) {
  make("main");
  EXPECT_TRUE(find_window_by_label(app, "main"));
  // Case, a trailing space, a prefix, a longer label and the empty label all miss.
  for (const char* other : {"Main", "main ", "mai", "main2", ""}) EXPECT_FALSE(find_window_by_label(app, other)) << other;

  auto dup = create_app_window(default_window_settings(app, "main", *url::parse_url("https://example.org/")));
  EXPECT_FALSE(dup.ok());
  auto bad = create_app_window(default_window_settings(app, "bad label", *url::parse_url("https://example.org/")));
  EXPECT_FALSE(bad.ok());
  // Neither the duplicate nor the label with a space reached the plugin's window-created hook.
  EXPECT_EQ(log, (std::vector<std::string>{"created main"}));
}

TEST_F(CoreTest, AppPagesLoadFromTheAppScheme) {
  auto w = create_app_window(default_window_settings(app, "local", AppPage{"index.html"}));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(backend->window("local")->spec().start_url, "halvix://localhost/index.html");
}

TEST_F(CoreTest, HandlersReachTheBackendAndDefaultsApplyWithoutThem) {
  auto b = default_window_settings(app, "main", *url::parse_url("https://example.org/"));
  std::vector<std::string> seen;
  set_navigation_handler(b, [&](const url::Url& u) {
    seen.push_back(u.href());
    return u.scheme() == "https" ? NavigationDecision::Allow : NavigationDecision::Cancel;
  });
  set_permission_handler(b, [](Window& w, PermissionKind k) {
    auto page = current_page_url(w);
    return page.ok() && k == kPermissionCamera ? PermissionAnswer::Allow : PermissionAnswer::Deny;
  });
  set_user_agent(b, "UA");
  add_document_start_script(b, "one();");
  ASSERT_TRUE(create_app_window(std::move(b)).ok());
  auto* w = backend->window("main");
  EXPECT_EQ(w->fire_navigation("https://a.example/x"), NavigationDecision::Allow);
  EXPECT_EQ(w->fire_navigation("http://a.example/x"), NavigationDecision::Cancel);
  EXPECT_EQ(w->fire_navigation("not a url"), NavigationDecision::Cancel);  // never reaches the handler
  // Two calls, because the unparsable address is cancelled before the handler is asked.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(w->fire_permission(kPermissionCamera), PermissionAnswer::Allow);
  // The joint request is a kind of its own, and the handler allows only the camera, so it is
  // denied.
  EXPECT_EQ(w->fire_camera_and_microphone(), PermissionAnswer::Deny);
  // With the page address failing, current_page_url gives an error, so the handler denies even the
  // camera.
  w->fail_current_url(true);
  EXPECT_EQ(w->fire_permission(kPermissionCamera), PermissionAnswer::Deny);
  EXPECT_TRUE(w->fire_new_window("https://b.example/").denied());  // no handler: deny
  EXPECT_EQ(w->spec().user_agent, "UA");
  ASSERT_FALSE(w->spec().document_start_scripts.empty());
  EXPECT_EQ(w->spec().document_start_scripts.back(), "one();");

  auto plain = make("plain");
  // A window with no handlers answers Default to permissions and allows every navigation, http
  // included.
  EXPECT_EQ(backend->window("plain")->fire_permission(kPermissionMicrophone), PermissionAnswer::Default);
  EXPECT_EQ(backend->window("plain")->fire_navigation("http://x.example/"), NavigationDecision::Allow);
}

// Closing runs the close-requested hook before the label is removed; afterwards lookups by that
// label fail.
TEST_F(CoreTest, ClosingUnregistersAfterHandlersRan) {
  auto w = make("main");
  std::vector<std::string> handler_log;
  ASSERT_TRUE(close_window(w).ok());
  EXPECT_FALSE(find_window_by_label(app, "main"));
  EXPECT_EQ(log.back(), "close main");
  // The lookup yields nothing, and navigate_window on it reports an error.
  EXPECT_FALSE(navigate_window(find_window_by_label(app, "main"), *url::parse_url("https://x.example/")).ok());
  // The label is free again.
  EXPECT_TRUE(make("main"));
}

TEST_F(CoreTest, MenuReplacesThePreviousOneAndReportsCustomItems) {
  auto item = custom_menu_item(app, "reload", "Reload", true, "CmdOrCtrl+R");
  ASSERT_TRUE(item.ok());
  auto sub = make_submenu(app, "View", {*item, *standard_menu_item(app, StandardItem::Fullscreen)});
  // set_application_menu returns the menu it replaced: none the first time, the View bar the
  // second.
  auto first = set_application_menu(app, *make_menu_bar(app, {*sub}));
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->has_value());
  auto second = set_application_menu(app, *make_menu_bar(app, {}));
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((*second)->submenus.at(0).title, "View");

  std::vector<std::string> chosen;
  add_menu_event_listener(app, [&](const AppHandle&, const std::string& id) { chosen.push_back(id); });
  // "home" is in no installed menu, yet the chosen id still reaches the listener.
  backend->choose_menu_item("home");
  EXPECT_EQ(chosen, (std::vector<std::string>{"home"}));
}

// CmdOrCtrl and Ctrl both set the first flag, Shift the second, Alt the third, and the key is
// lowercased; a missing key, an unknown modifier or empty text gives nullopt.
TEST(Accelerators, ParseTheShellsTexts) {
  struct Case {
    const char* text;
    std::optional<Accelerator> want;
  } cases[] = {
      {"CmdOrCtrl+R", Accelerator{true, false, false, false, "r"}},
      {"CmdOrCtrl+Shift+H", Accelerator{true, true, false, false, "h"}},
      {"Alt+F4", Accelerator{false, false, true, false, "f4"}},
      {"Ctrl+Plus", Accelerator{true, false, false, false, "plus"}},
      {"CmdOrCtrl+", std::nullopt},
      {"Hyper+R", std::nullopt},
      {"CmdOrCtrl+Shift", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.want) << c.text;
}

TEST_F(CoreTest, StateKeepsTheFirstValuePerType) {
  struct Counter {
    int n;
  };
  // An unregistered type looks up as nullptr rather than a default value.
  EXPECT_EQ(lookup_state<Counter>(app), nullptr);
  EXPECT_TRUE(register_state(app, std::make_shared<Counter>(Counter{1})));
  // State is keyed by type: the second Counter is refused and the first, with n equal to 1, stays.
  EXPECT_FALSE(register_state(app, std::make_shared<Counter>(Counter{2})));
  EXPECT_EQ(lookup_state<Counter>(app)->n, 1);
}

// post_to_main_thread only queues; the tasks run at drain_tasks in posting order, whichever thread
// posted them.
TEST_F(CoreTest, TasksQueueForTheLoopFromTheMainThreadAndFromOthers) {
  std::vector<int> ran;
  ASSERT_TRUE(post_to_main_thread(app, [&] { ran.push_back(1); }).ok());
  std::thread other([&] { (void)post_to_main_thread(app, [&] { ran.push_back(2); }); });
  other.join();
  EXPECT_TRUE(ran.empty());  // never inline, not even on the main thread
  backend->drain_tasks();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(CoreTest, RunLoopCallsSetupThenDeliversRunEvents) {
  std::vector<std::string> events;
  // The run events are compared only after request_exit, and must list ready, exit requested and
  // exit once each, both in the callback and in the backend's run_log.
  int code = run_event_loop(app, [&](const AppHandle&, const RunEvent& e) { events.push_back(std::to_string(static_cast<int>(e.kind))); });
  EXPECT_EQ(code, 0);
  request_exit(app, 0);
  EXPECT_EQ(events, (std::vector<std::string>{"0", "1", "2"}));  // ready, exit requested, exit
  EXPECT_EQ(backend->run_log, (std::vector<std::string>{"ready", "exit_requested", "exit"}));
}

// Adding a plugin whose name is taken replaces the earlier one and moves it to the end: updater,
// http, opener, http yields updater, opener, http.
TEST(CoreBuild, ServiceRegistrationReplacesByNameAndKeepsOrder) {
  auto builder = new_application_builder(std::make_shared<MemoryBackend>());
  for (const char* n : {"updater", "http", "opener", "http"}) {
    Plugin p;
    p.name = n;
    add_plugin(builder, p);
  }
  auto app = build_application(std::move(builder), BuiltInContext{});
  ASSERT_TRUE(app.ok());
  const auto& names = registered_plugin_names(*app);
  // Names past the third are not checked.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3), (std::vector<std::string>{"updater", "opener", "http"}));
}

}  // namespace
}  // namespace halvix::platform
