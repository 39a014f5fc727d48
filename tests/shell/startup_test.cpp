// Start-up order, the configuration thread's failure path and the setup of window "main".
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config/builtin_context.h"
#include "lib/run.h"
#include "lib/setup.h"
#include "orv_update/ready.h"
#include "platform/memory/memory_backend.h"

namespace halvix::shell {
namespace {

namespace fs = std::filesystem;
using namespace halvix::platform;
using namespace std::chrono_literals;

// kSafari is the user agent the main window must carry when its address is https.
constexpr const char* kSafari =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.5 Safari/605.1.15";

// Updates are enabled by the key's presence alone, so erasing the "updater" entry is enough to
// leave the update service out.
BuiltInContext edition_without_updates() {
  auto ctx = config::build_builtin_context(config::embedded_assets());
  EXPECT_TRUE(ctx.ok());
  ctx->config.plugins.erase("updater");  // no update thread in these tests
  return std::move(ctx).value();
}

// Only the exact key "updater" enables updates, whatever its value: an object, null or a number.
// Different case or a trailing space does not count.
TEST(Startup, UpdatesAreEnabledByThePresenceOfTheKeyAlone) {
  struct Case {
    PluginSettings plugins;
    bool enabled;
  } cases[] = {
      {{{"updater", nlohmann::json::object()}}, true},
      {{{"updater", nullptr}}, true},
      {{{"updater", 42}, {"desktop-web", {}}}, true},
      {{}, false},
      {{{"Updater", {}}}, false},
      {{{"updater ", {}}}, false},
      {{{"desktop-web", {}}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(updates_enabled_for(c.plugins), c.enabled);
}

// The update service is registered first when enabled, followed by http, opener and window-state
// in that order.
TEST(Startup, ServicesAreRegisteredInOrder) {
  auto with = config::build_builtin_context(config::embedded_assets());
  ASSERT_TRUE(with.ok());
  auto without = edition_without_updates();
  struct Case {
    const BuiltInContext* ctx;
    std::vector<std::string> want;
  } cases[] = {
      {&*with, {"updater", "http", "opener", "window-state"}},
      {&without, {"http", "opener", "window-state"}},
  };
  for (const auto& c : cases) {
    auto assembly = assemble_application(std::make_shared<MemoryBackend>(), *c.ctx);
    std::vector<std::string> names;
    for (const auto& p : assembly.builder.plugins) names.push_back(p.name);
    EXPECT_EQ(names, c.want);
    // updates_enabled must match whether the updater was registered.
    EXPECT_EQ(assembly.updates_enabled, c.want.front() == "updater");
    // Every assembly has a setup hook, an invoke handler and exactly one window event handler.
    EXPECT_TRUE(assembly.builder.setup_hook && assembly.builder.invoke_handler);
    EXPECT_EQ(assembly.builder.window_event_handlers.size(), 1u);
  }
}

// The anchored pattern allows nothing on stderr but the single prefixed line with the factory's
// error, and the exit code must be 101.
TEST(StartupDeathTest, AFailedContextEndsWithOneLineAndCode101) {
  ContextFactory failing = [](EmbeddedAssets) -> Result<BuiltInContext> { return make_error("invalid package version"); };
  EXPECT_EXIT(build_context_or_exit(failing), ::testing::ExitedWithCode(101),
              "^the generated application context failed during its creation: invalid package version\n$");
}

class SetupTest : public ::testing::Test {
 protected:
  // Each test gets a fresh XDG_CONFIG_HOME in its own temporary folder, so the app's config folder
  // starts out absent.
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "halvix-setup-XXXXXX").string();
    dir = mkdtemp(t.data());
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_xdg = old;
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    folder = dir / "com.halvix.desktop";
  }
  void TearDown() override {
    for (auto& app : started) request_exit(app);  // ends the run like a quit: handlers let go of the app
    // The previous value is restored, or the variable is unset if there was none.
    old_xdg ? setenv("XDG_CONFIG_HOME", old_xdg->c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(dir);
  }

  // The first-run marker makes setup treat this as a later run.
  void mark_run_before() {
    fs::create_directories(folder);
    std::ofstream(folder / ".first-run-done") << "1";
  }

  // Starts the assembled application on the in-memory backend; setup runs at ready.
  AppHandle start(BuiltInContext ctx) {
    // The builder and the context are consumed here. run_event_loop returns on the in-memory
    // backend, so the test goes on inspecting the backend, and TearDown later ends each recorded
    // app.
    auto assembly = assemble_application(backend, ctx);
    auto app = build_application(std::move(assembly.builder), std::move(ctx));
    EXPECT_TRUE(app.ok());
    run_event_loop(*app, nullptr);
    started.push_back(*app);
    return *app;
  }

  fs::path dir, folder;
  std::optional<std::string> old_xdg;
  std::vector<AppHandle> started;
  // Tests may replace the backend before calling start, since assemble_application takes whatever
  // backend is current.
  std::shared_ptr<MemoryBackend> backend = std::make_shared<MemoryBackend>();
};

// An https address gives the window all three hooks, the user agent and the link script. The menu
// has four submenus, and View has four items.
TEST_F(SetupTest, MainWindowOpensTheAppWithItsHandlersAndMenu) {
  mark_run_before();
  auto app = start(edition_without_updates());
  auto* main = backend->window("main");
  ASSERT_NE(main, nullptr);
  const auto& spec = main->spec();
  EXPECT_EQ(spec.start_url, "https://app.halvix.cloud/");
  EXPECT_EQ(spec.settings.title, "Halvix");
  EXPECT_EQ(spec.user_agent, kSafari);
  EXPECT_TRUE(spec.hooks.navigation && spec.hooks.new_window && spec.hooks.permission);
  bool has_link_script = false;
  // The link script is recognised by the start of its list of own hosts.
  for (const auto& s : spec.document_start_scripts) has_link_script |= s.find("var own = [\"app.halvix.cloud\"") != std::string::npos;
  EXPECT_TRUE(has_link_script);

  ASSERT_TRUE(backend->menu().has_value());
  const auto& bar = *backend->menu();
  ASSERT_EQ(bar.submenus.size(), 4u);
  EXPECT_EQ(bar.submenus[0].title, "Halvix");
  EXPECT_EQ(bar.submenus[2].title, "View");
  EXPECT_EQ(bar.submenus[2].items.size(), 4u);

  // Home goes to the configured address.
  (void)main->navigate("https://halvix.cloud/pricing");
  backend->choose_menu_item("home");
  EXPECT_EQ(main->navigations().back(), "https://app.halvix.cloud/");
}

// Over http, the window gets only the navigation hook, no user agent and no link script. The View
// menu keeps one item.
TEST_F(SetupTest, WithoutAnHttpsAddressOnlyTheNavigationHandlerIsInstalled) {
  auto ctx = edition_without_updates();
  ctx.config.windows[0].url = *url::parse_url("http://app.halvix.cloud/");
  start(std::move(ctx));
  const auto& spec = backend->window("main")->spec();
  EXPECT_EQ(spec.start_url, "http://app.halvix.cloud/");
  EXPECT_TRUE(spec.hooks.navigation);
  EXPECT_FALSE(spec.hooks.new_window || spec.hooks.permission);
  EXPECT_EQ(spec.user_agent, std::nullopt);
  for (const auto& s : spec.document_start_scripts) EXPECT_EQ(s.find("var own = ["), std::string::npos);
  ASSERT_TRUE(backend->menu().has_value());
  EXPECT_EQ(backend->menu()->submenus[2].items.size(), 1u);  // View: full screen only
  EXPECT_FALSE(fs::exists(folder));                           // no first-run files
}

TEST_F(SetupTest, ASavedWindowStateClearsAConfiguredMaximisedStart) {
  for (bool saved : {true, false}) {
    // Each pass starts with a new backend and a removed folder, so window("main") finds this
    // pass's window.
    backend = std::make_shared<MemoryBackend>();
    fs::remove_all(folder);
    mark_run_before();
    // Even an empty JSON object counts as a saved state.
    if (saved) std::ofstream(folder / ".window-state.json") << "{}";
    auto ctx = edition_without_updates();
    ctx.config.windows[0].maximized = true;
    start(std::move(ctx));
    EXPECT_EQ(backend->window("main")->spec().settings.maximized, !saved);
  }
}

TEST_F(SetupTest, TheFirstEntryLabelledExactlyMainIsUsed) {
  mark_run_before();
  auto ctx = edition_without_updates();
  auto second = ctx.config.windows[0];
  second.url = *url::parse_url("https://second.example/");
  auto wrong_case = second;
  wrong_case.label = "Main";
  // The "Main" entry comes first and the last entry is also labelled "main". The result shows the
  // first exact match wins and the wrong-case label is skipped.
  ctx.config.windows = {wrong_case, ctx.config.windows[0], second};
  start(std::move(ctx));
  EXPECT_EQ(backend->window("main")->spec().start_url, "https://app.halvix.cloud/");
  EXPECT_EQ(backend->window("Main"), nullptr);
}

TEST_F(SetupTest, NoWindowMainIsFatal) {
  auto ctx = edition_without_updates();
  // The trailing space means no entry matches "main" exactly.
  ctx.config.windows[0].label = "main ";
  EXPECT_FALSE(setup(*build_application(new_application_builder(backend), ctx), false).ok());
  // Going through start, the same failure ends the process with code 1.
  EXPECT_EXIT(start(std::move(ctx)), ::testing::ExitedWithCode(1), "declares no window labelled \"main\"");
}

// The nice value of each thread of this process with the name.
std::vector<long> nice_of_threads_named(const std::string& name) {
  std::vector<long> found;
  // Each entry under /proc/self/task is one thread, and its comm file holds the thread name as the
  // OS keeps it.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // After the command's closing parenthesis: state is field 3, nice field 19.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    // The loop reads fields 3 to 19 and leaves the nice value, field 19, in field.
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    found.push_back(std::stol(field));
  }
  return found;
}

// A page that never finishes loading must not keep the update check away: the thread starts as
// setup's last step, with no load at all, and gives way to the window's own work.
TEST_F(SetupTest, TheUpdateThreadStartsAtTheEndOfSetupWithoutAnyLoad) {
  mark_run_before();
  // The pass fails at once on this feed, so nothing leaves the machine.
  setenv("ORV_UPDATE_FEED", "not an address", 1);
  auto ctx = config::build_builtin_context(config::embedded_assets());
  ASSERT_TRUE(ctx.ok());
  // No thread of that name may exist before start, or the check below could see a stale one.
  ASSERT_TRUE(nice_of_threads_named("orv-update").empty());
  auto app = start(std::move(*ctx));
  ASSERT_NE(backend->window("main"), nullptr);
  // The Ready state is in place as soon as setup has ended.
  EXPECT_TRUE(lookup_state<orv_update::Ready>(app));
  // The thread names itself and lowers its priority below the starter's once it runs.
  const long lowered = std::min(getpriority(PRIO_PROCESS, 0) + 10, 19);
  std::vector<long> nice;
  // The thread lowers its priority only once it runs, so the test polls up to 500 times 10 ms,
  // about 5 s.
  for (int i = 0; i < 500; ++i, std::this_thread::sleep_for(10ms))
    if (nice = nice_of_threads_named("orv-update"); !nice.empty() && nice[0] == lowered) break;
  // Exactly one thread may carry the name, and it must have the lowered nice value.
  EXPECT_EQ(nice, std::vector<long>{lowered});
  unsetenv("ORV_UPDATE_FEED");
}

}  // namespace
}  // namespace halvix::shell
