// The permission catalogues as built: ids, counts, key orders, default sets and the naming rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "builtin_tables.h"
#include "platform/permissions/access_tables.h"

namespace halvix::permissions {
namespace {

// Keys in the catalogue's own iteration order; the key-order test below compares these lists
// position by position.
std::vector<std::string> keys_of(const PluginPermissions& catalogue) {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : catalogue.entries) keys.push_back(key);
  return keys;
}

// Turns snake_case command names into keys, so "get_all_windows" becomes "allow-get-all-windows",
// the same mapping the naming-rule test checks.
std::vector<std::string> hyphenated(const char* prefix, std::vector<std::string> commands) {
  for (auto& c : commands) c = permission_identifier(prefix, c);
  return commands;
}

// The expected ids are in byte order: "core" sorts before "core:app" because it is its prefix, and
// "core:window" comes before "http" because 'c' < 'h'.
TEST(PermissionManifests, HoldsFourteenCataloguesInByteOrder) {
  std::vector<std::string> ids;
  for (const auto& [id, catalogue] : tables().manifests) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                                           "core:resources", "core:tray", "core:webview", "core:window", "http",
                                           "opener", "updater", "window-state"}));
}

// One row per catalogue; default_set lists the default set's permissions in their stored order,
// which is not byte order (core:app's begins "allow-version", "allow-name").
struct CatalogueShape {
  const char* id;
  std::size_t entries;
  std::vector<std::string> default_set;
};

class CatalogueShapes : public testing::TestWithParam<CatalogueShape> {};

// Beyond the counts, every catalogue has the same shape: a default set called "default" with an
// empty description, no named sets and no extra data.
TEST_P(CatalogueShapes, EntryCountAndDefaultSetInStoredOrder) {
  const auto& shape = GetParam();
  auto it = tables().manifests.find(shape.id);
  ASSERT_NE(it, tables().manifests.end());
  const auto& catalogue = it->second;
  EXPECT_EQ(catalogue.entries.size(), shape.entries);
  ASSERT_TRUE(catalogue.default_set.has_value());
  EXPECT_EQ(catalogue.default_set->identifier, "default");
  EXPECT_EQ(catalogue.default_set->description, "");
  EXPECT_EQ(catalogue.default_set->permissions, shape.default_set);
  EXPECT_TRUE(catalogue.named_sets.empty());
  EXPECT_FALSE(catalogue.extra.has_value());
}

// Counts are twice the number of commands, one allow- and one deny- entry each: core:window's 158
// is 2 × 79, while opener's 7 is 2 × 3 plus its scope-only entry; "core" holds no entries, only a
// default set naming the other core catalogues' defaults.
INSTANTIATE_TEST_SUITE_P(
    Builtin, CatalogueShapes,
    testing::Values(
        CatalogueShape{"core", 0,
                       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                        "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                        "core:tray:default"}},
        CatalogueShape{"core:app", 32,
                       {"allow-version", "allow-name", "allow-platform-version", "allow-identifier",
                        "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
                        "allow-supports-multiple-windows"}},
        CatalogueShape{"core:event", 8, {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        CatalogueShape{"core:image", 10,
                       {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        CatalogueShape{"core:menu", 44,
                       {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove",
                        "allow-remove-at", "allow-items", "allow-get", "allow-popup", "allow-create-default",
                        "allow-set-as-app-menu", "allow-set-as-window-menu", "allow-text", "allow-set-text",
                        "allow-is-enabled", "allow-set-enabled", "allow-set-accelerator",
                        "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
                        "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
        CatalogueShape{"core:path", 16,
                       {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
                        "allow-extname", "allow-basename", "allow-is-absolute"}},
        CatalogueShape{"core:resources", 2, {"allow-close"}},
        CatalogueShape{"core:tray", 24,
                       {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
                        "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
                        "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                        "allow-set-show-menu-on-left-click"}},
        CatalogueShape{"core:webview", 36,
                       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
                        "allow-internal-toggle-devtools"}},
        CatalogueShape{"core:window", 158,
                       hyphenated("allow", {"get_all_windows", "scale_factor", "inner_position", "outer_position",
                                            "inner_size", "outer_size", "is_fullscreen", "is_minimized",
                                            "is_maximized", "is_focused", "is_decorated", "is_resizable",
                                            "is_maximizable", "is_minimizable", "is_closable", "is_visible",
                                            "is_enabled", "title", "current_monitor", "primary_monitor",
                                            "monitor_from_point", "available_monitors", "cursor_position", "theme",
                                            "is_always_on_top", "activity_name", "scene_identifier",
                                            "internal_toggle_maximize"})},
        CatalogueShape{"http", 10,
                       {"allow-fetch", "allow-fetch-cancel", "allow-fetch-send", "allow-fetch-read-body",
                        "allow-fetch-cancel-body"}},
        CatalogueShape{"opener", 7, {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
        CatalogueShape{"updater", 8, {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
        CatalogueShape{"window-state", 6, {"allow-filename", "allow-restore-state", "allow-save-window-state"}}),
    [](const testing::TestParamInfo<CatalogueShape>& param_info) {
      // gtest parameter names take only letters, digits and underscores, so "core:app" becomes
      // "core_app" and "window-state" becomes "window_state".
      std::string name = param_info.param.id;
      // The cast to unsigned char keeps isalnum defined for bytes above 127.
      for (auto& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The table rows sum to it: the ten core catalogues give 0+32+8+10+44+16+2+24+36+158 = 330, and
// http, opener, updater and window-state add 10+7+8+6 = 31.
TEST(PermissionManifests, HoldsThreeHundredSixtyOneEntries) {
  std::size_t total = 0;
  std::size_t core_part = 0;
  for (const auto& [id, catalogue] : tables().manifests) {
    total += catalogue.entries.size();
    // "core" itself counts here with its zero entries; only core:window is left out, so core_part
    // = 330 − 158 = 172.
    if (id.starts_with("core") && id != "core:window") core_part += catalogue.entries.size();
  }
  EXPECT_EQ(total, 361u);
  EXPECT_EQ(core_part, 172u);
}

// Every entry but the opener's scope-only one pairs one command with allow- or deny- and nothing else.
TEST(PermissionManifests, EveryEntryFollowsTheNamingRule) {
  for (const auto& [id, catalogue] : tables().manifests) {
    // Reset for each catalogue: the order rule holds inside a catalogue, not across catalogues.
    bool seen_deny = false;
    for (const auto& [key, entry] : catalogue.entries) {
      SCOPED_TRACE(id + " " + key);
      EXPECT_EQ(entry.identifier, key);
      // Each of these fields is optional and none may be set on any entry; the opener's scope-only
      // entry is checked too, because the skip comes after this line.
      EXPECT_FALSE(entry.description || entry.scope_denied || entry.platforms || entry.version);
      if (id == "opener" && key == "allow-default-urls") continue;
      EXPECT_FALSE(entry.scope_allowed.has_value());
      const bool allow = key.starts_with("allow-");
      ASSERT_TRUE(allow || key.starts_with("deny-"));
      // Byte order puts every "allow-" key ahead of every "deny-" key, so an allow- key after a
      // deny- key means the keys are out of order.
      EXPECT_FALSE(allow && seen_deny) << "allow- entries come before every deny- entry";
      seen_deny = seen_deny || !allow;
      // An allow- key carries its command in commands_allowed and a deny- key in commands_denied;
      // the other list must stay empty.
      const auto& named = allow ? entry.commands_allowed : entry.commands_denied;
      const auto& other = allow ? entry.commands_denied : entry.commands_allowed;
      ASSERT_EQ(named.size(), 1u);
      EXPECT_TRUE(other.empty());
      // The key is rebuilt from the prefix and its one command, so "set_title" under deny gives
      // "deny-set-title".
      EXPECT_EQ(permission_identifier(allow ? "allow" : "deny", named[0]), key);
    }
  }
}

TEST(PermissionManifests, DefaultSetsNameOnlyTheirOwnAllowEntries) {
  for (const auto& [id, catalogue] : tables().manifests) {
    // The "core" default set names whole default sets of other catalogues rather than entries.
    if (id == "core") {
      for (const auto& name : catalogue.default_set->permissions) {
        // Cuts at the last colon, so "core:path:default" yields the catalogue id "core:path".
        auto catalogue_id = name.substr(0, name.rfind(':'));
        EXPECT_TRUE(tables().manifests.contains(catalogue_id)) << name;
        EXPECT_TRUE(name.ends_with(":default")) << name;
      }
      continue;
    }
    // In every other catalogue, a default set may name only allow- keys found among that same
    // catalogue's entries.
    for (const auto& name : catalogue.default_set->permissions) {
      EXPECT_TRUE(name.starts_with("allow-")) << id << " " << name;
      EXPECT_TRUE(catalogue.entries.contains(name)) << id << " " << name;
    }
  }
}

// Keys sort by bytes: a key that is a prefix of another comes first, and otherwise the first byte
// that differs decides.
TEST(PermissionManifests, KeyOrderPutsPrefixesFirst) {
  const auto& m = tables().manifests;
  auto tray = keys_of(m.at("core:tray"));
  auto at = std::find(tray.begin(), tray.end(), "allow-set-icon");
  ASSERT_LE(at + 4, tray.end());
  // Both "-as-template" keys extend "allow-set-icon", and 'a' < 'w' orders them; they come before
  // "allow-set-menu" because 'i' < 'm'.
  EXPECT_EQ(std::vector<std::string>(at, at + 4),
            (std::vector<std::string>{"allow-set-icon", "allow-set-icon-as-template", "allow-set-icon-with-as-template",
                                      "allow-set-menu"}));

  auto menu = keys_of(m.at("core:menu"));
  auto remove = std::find(menu.begin(), menu.end(), "allow-remove");
  ASSERT_NE(remove + 1, menu.end());
  // No other key falls between "allow-remove" and the key it prefixes.
  EXPECT_EQ(remove[1], "allow-remove-at");

  auto webview = keys_of(m.at("core:webview"));
  // core:webview has 36 entries for 18 commands, so index 17 is the last allow- key and index 18
  // the first deny- key.
  EXPECT_EQ(webview[17], "allow-webview-size");
  EXPECT_EQ(webview[18], "deny-clear-all-browsing-data");

  auto window = keys_of(m.at("core:window"));
  // Likewise the 158 keys split into 79 and 79: indices 0 to 78 are allow- keys and 79 to 157 are
  // deny- keys.
  EXPECT_EQ(window.front(), "allow-activity-name");
  EXPECT_EQ(window[78], "allow-unminimize");
  EXPECT_EQ(window[79], "deny-activity-name");
  EXPECT_EQ(window.back(), "deny-unminimize");
  // Index of a key in window, or window.size() if it is absent.
  auto pos = [&](const char* key) { return std::find(window.begin(), window.end(), key) - window.begin(); };
  EXPECT_LT(pos("allow-set-size"), pos("allow-set-size-constraints"));
  EXPECT_LT(pos("allow-set-fullscreen"), pos("allow-set-fullscreen-on-monitor"));
  // After the shared "allow-is-maximiz", 'a' < 'e' puts "maximizable" first; after
  // "allow-set-always-on-", 'b' < 't' puts "bottom" first.
  EXPECT_LT(pos("allow-is-maximizable"), pos("allow-is-maximized"));
  EXPECT_LT(pos("allow-set-always-on-bottom"), pos("allow-set-always-on-top"));
  std::size_t longest = 0;
  for (const auto& key : window) longest = std::max(longest, key.size());
  // The longest key is 35 bytes: "allow-" 6, "set-" 4, "visible-" 8, "on-" 3, "all-" 4 and
  // "workspaces" 10.
  EXPECT_EQ(longest, std::string("allow-set-visible-on-all-workspaces").size());
  EXPECT_EQ(longest, 35u);

  EXPECT_EQ(keys_of(m.at("core:resources")), (std::vector<std::string>{"allow-close", "deny-close"}));
  // "allow-default-urls" has no deny- twin, so opener's seven keys are four allow- keys and three
  // deny- keys.
  EXPECT_EQ(keys_of(m.at("opener")),
            (std::vector<std::string>{"allow-default-urls", "allow-open-path", "allow-open-url",
                                      "allow-reveal-item-in-dir", "deny-open-path", "deny-open-url",
                                      "deny-reveal-item-in-dir"}));
  // Byte order puts "allow-fetch-cancel-body" before "allow-fetch-read-body", unlike the http
  // default set, which keeps its stored order.
  EXPECT_EQ(keys_of(m.at("http")),
            (std::vector<std::string>{"allow-fetch", "allow-fetch-cancel", "allow-fetch-cancel-body",
                                      "allow-fetch-read-body", "allow-fetch-send", "deny-fetch", "deny-fetch-cancel",
                                      "deny-fetch-cancel-body", "deny-fetch-read-body", "deny-fetch-send"}));
}

// Keys match only exactly: underscores and case are not folded, and catalogue ids need their full
// "core:" prefix.
TEST(PermissionManifests, LooksUpExactIdentifiersOnly) {
  const auto& window = tables().manifests.at("core:window");
  auto allow = window.entries.find("allow-set-title");
  ASSERT_NE(allow, window.entries.end());
  EXPECT_EQ(allow->second.commands_allowed, std::vector<std::string>{"set_title"});
  EXPECT_TRUE(allow->second.commands_denied.empty());
  auto deny = window.entries.find("deny-set-title");
  ASSERT_NE(deny, window.entries.end());
  EXPECT_EQ(deny->second.commands_denied, std::vector<std::string>{"set_title"});
  EXPECT_TRUE(deny->second.commands_allowed.empty());
  EXPECT_FALSE(window.entries.contains("allow-set_title"));
  EXPECT_FALSE(window.entries.contains("allow-Set-title"));
  EXPECT_FALSE(tables().manifests.at("http").entries.contains("allow-fetch_read_body"));
  EXPECT_FALSE(tables().manifests.contains("Core"));
  EXPECT_FALSE(tables().manifests.contains("window"));
}

// The one entry with no command: it grants only a scope of four url patterns and has no deny-
// counterpart.
TEST(PermissionManifests, OpenerDefaultUrlsIsScopeOnly) {
  const auto& entry = tables().manifests.at("opener").entries.at("allow-default-urls");
  EXPECT_TRUE(entry.commands_allowed.empty());
  EXPECT_TRUE(entry.commands_denied.empty());
  ASSERT_TRUE(entry.scope_allowed.has_value());
  // Each scope item is a JSON object holding a single "url" pattern.
  EXPECT_EQ(*entry.scope_allowed,
            (std::vector<nlohmann::json>{{{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}},
                                         {{"url", "https://*"}}}));
  EXPECT_FALSE(entry.scope_denied.has_value());
  EXPECT_FALSE(tables().manifests.at("opener").entries.contains("deny-default-urls"));
}

// Eight core:app commands have allow- entries yet stay out of the default set.
TEST(PermissionManifests, AppDefaultSetLeavesOutItsActions) {
  const auto& app = tables().manifests.at("core:app");
  const auto& set = app.default_set->permissions;
  for (const char* left_out : {"app_hide", "app_show", "default_window_icon", "exit", "fetch_data_store_identifiers",
                               "remove_data_store", "set_app_theme", "set_dock_visibility"}) {
    auto id = permission_identifier("allow", left_out);
    EXPECT_TRUE(app.entries.contains(id)) << id;
    EXPECT_EQ(std::count(set.begin(), set.end(), id), 0) << id;
  }
}

}  // namespace
}  // namespace halvix::permissions
