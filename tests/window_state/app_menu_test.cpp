// The application menu's structure, and Home and Reload acting on window "main".
#include "lib/app_menu.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace halvix::testing {
namespace {

using Items = std::vector<std::string>;

// A submenu as readable lines: standard items by name, custom ones by id, title and shortcut.
Items describe(const platform::Submenu& submenu) {
  // Standard items print as their names. Custom items print as id, quoted title, " disabled" when
  // not enabled, then modifiers in the fixed order ctrl, shift, alt before the key, so the
  // expected lines fix both flags and order.
  Items lines;
  for (const auto& item : submenu.items) {
    if (const auto* standard = std::get_if<platform::StandardItem>(&item.kind)) {
      lines.emplace_back(platform::standard_item_name(*standard));
      continue;
    }
    // Any item that is not a StandardItem is read as a CustomItem; std::get throws
    // bad_variant_access if the kind holds anything else.
    const auto& custom = std::get<platform::CustomItem>(item.kind);
    std::string line = custom.id + " \"" + custom.title + "\"" + (custom.enabled ? "" : " disabled");
    if (const auto& a = custom.accelerator)
      line += std::string(" ") + (a->control ? "ctrl+" : "") + (a->shift ? "shift+" : "") + (a->alt ? "alt+" : "") + a->key;
    lines.push_back(line);
  }
  return lines;
}

class AppMenu : public ::testing::Test {
 protected:
  // Each test gets its own in-memory backend, kept so the test can inspect windows and the
  // installed menu, and an application built on it.
  void SetUp() override {
    memory = std::make_shared<platform::MemoryBackend>();
    app = build_test_app(platform::new_application_builder(memory), memory).app;
  }
  void TearDown() override { close_all_windows(app); }

  // Window "main" at the first-run page, the menu, and the listener as setup adds them.
  void start_with_main() {
    // The window starts at the first-run page rather than the app address, so a Home navigation
    // shows up as a change.
    auto settings = main_window_settings();
    settings.url = url::parse_url(kFirstRunPage).value();
    ASSERT_TRUE(create_window(app, settings));
    ASSERT_TRUE(shell::install_app_menu(app, "Halvix", address));
    // The init-capture copies address into the closure, so the listener does not refer to the
    // fixture's member.
    platform::add_menu_event_listener(app, [address = address](const platform::AppHandle& a, const std::string& id) {
      shell::on_menu_event(a, address, id);
    });
  }

  // home is the first member, so it is constructed before the others and destroyed after them; its
  // temporary XDG_CONFIG_HOME outlives the application.
  TempConfigHome home;
  std::shared_ptr<platform::MemoryBackend> memory;
  platform::AppHandle app;
  url::Url address = url::parse_url(kAppAddress).value();
};

TEST_F(AppMenu, HasFourSubmenusInOrder) {
  // The menu is installed twice. Without an app address, the View submenu loses Home, Reload and
  // their separator and keeps only Fullscreen; the other three submenus are the same in both
  // passes.
  for (bool with_app_url : {true, false}) {
    SCOPED_TRACE(with_app_url ? "with app address" : "without app address");
    ASSERT_TRUE(shell::install_app_menu(app, "Package Name", with_app_url ? std::optional(address) : std::nullopt));
    ASSERT_TRUE(memory->menu());
    const auto& submenus = memory->menu()->submenus;
    ASSERT_EQ(submenus.size(), 4u);
    EXPECT_EQ(submenus[0].title, "Package Name");
    EXPECT_EQ(describe(submenus[0]), (Items{"About", "Separator", "Hide", "HideOthers", "ShowAll", "Separator", "Quit"}));
    EXPECT_EQ(submenus[1].title, "Edit");
    EXPECT_EQ(describe(submenus[1]), (Items{"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "SelectAll"}));
    EXPECT_EQ(submenus[2].title, "View");
    const Items view = with_app_url ? Items{"home \"Home\" ctrl+shift+h", "reload \"Reload\" ctrl+r", "Separator",
                                            "Fullscreen"}
                                    : Items{"Fullscreen"};
    EXPECT_EQ(describe(submenus[2]), view);
    EXPECT_EQ(submenus[3].title, "Window");
    EXPECT_EQ(describe(submenus[3]), (Items{"Minimize", "Maximize", "Separator", "CloseWindow"}));
    for (const auto& submenu : submenus) EXPECT_TRUE(submenu.enabled) << submenu.title;
    // The installed menu replaces the one before it.
    ASSERT_TRUE(platform::current_application_menu(app));
    EXPECT_EQ(describe(platform::current_application_menu(app)->submenus[2]), describe(submenus[2]));
  }
}

TEST_F(AppMenu, HomeLoadsTheAppAddressAfterTheFirstRunPage) {
  start_with_main();
  auto* main = memory->window("main");
  // Navigations start empty, so after Home they hold exactly the app address. No script is run.
  EXPECT_EQ(main->spec().start_url, std::string(kFirstRunPage));
  memory->choose_menu_item("home");
  EXPECT_EQ(main->navigations(), Items{kAppAddress});
  EXPECT_EQ(main->current_url().value(), kAppAddress);
  EXPECT_TRUE(main->evaluated_scripts().empty());
}

TEST_F(AppMenu, ReloadReloadsThePageShown) {
  start_with_main();
  auto* main = memory->window("main");
  // The page has moved to a foreign address. Reload acts on whatever is shown by running a reload
  // script, not by navigating to the app address.
  main->set_current_url("https://example.org/elsewhere");
  memory->choose_menu_item("reload");
  EXPECT_EQ(main->evaluated_scripts(), Items{"window.location.reload()"});
  EXPECT_TRUE(main->navigations().empty());
}

TEST_F(AppMenu, OtherIdsAndAMissingMainDoNothing) {
  start_with_main();
  ASSERT_TRUE(create_window(app, "other"));
  auto* main = memory->window("main");
  // Ids match exactly: wrong case, a trailing space, an empty id and an unrelated id each leave
  // main untouched.
  for (const char* id : {"Home", "RELOAD", "home ", "", "about"}) memory->choose_menu_item(id);
  EXPECT_TRUE(main->navigations().empty());
  EXPECT_TRUE(main->evaluated_scripts().empty());

  // Once main is closed, Home and Reload do nothing. They do not fall back to window "other",
  // which gets neither a navigation nor a script.
  main->user_close();
  memory->choose_menu_item("home");
  memory->choose_menu_item("reload");
  auto* other = memory->window("other");
  EXPECT_TRUE(other->navigations().empty());
  EXPECT_TRUE(other->evaluated_scripts().empty());
  EXPECT_TRUE(main->navigations().empty());
}

}  // namespace
}  // namespace halvix::testing
