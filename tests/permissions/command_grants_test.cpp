// COMMAND_GRANTS and COMMAND_SCOPES as built, and what the builder rejects.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "builtin_tables.h"
#include "platform/permissions/access_tables.h"

namespace halvix::permissions {
namespace {

// The 99 keys in the table's iteration order: plugins and commands are alphabetical, and the
// counts are app 8, event 4, http 5, image 5, menu 22, opener 1, path 8, resources 1, tray 12,
// webview 4 and window 29. Reordering a list changes the expected order.
std::vector<std::string> expected_keys() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> plugins = {
      {"app",
       {"bundle_type", "identifier", "name", "platform_version", "register_listener", "remove_listener",
        "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
        "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
        "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
        "text"}},
      {"opener", {"open_url"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
        "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
        "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
        "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme", "title"}},
  };
  std::vector<std::string> keys;
  for (const auto& [plugin, commands] : plugins) {
    // Each key has the form "plugin:" + plugin + "|" + command, e.g. "plugin:http|fetch".
    for (const auto& command : commands) keys.push_back("plugin:" + plugin + "|" + command);
  }
  return keys;
}

// 104 grants over 99 keys: each of the five http keys holds two grants and the other 94 keys one
// each, so 94 + 10 = 104.
TEST(CommandGrants, HoldsNinetyNineKeysInTableOrder) {
  std::vector<std::string> keys;
  std::size_t grants = 0;
  for (const auto& [key, list] : tables().grants) {
    keys.push_back(key);
    grants += list.size();
    // No key may map to an empty list.
    EXPECT_FALSE(list.empty()) << key;
  }
  EXPECT_EQ(keys, expected_keys());
  EXPECT_EQ(keys.size(), 99u);
  EXPECT_EQ(grants, 104u);
}

// Collecting the addresses of the window patterns counts distinct objects. A total of 104 shows
// that no two grants share a pattern object.
TEST(CommandGrants, EveryGrantIsLocalInWindowMainWithItsOwnPattern) {
  std::set<const GlobPattern*> patterns;
  for (const auto& [key, list] : tables().grants) {
    for (const auto& grant : list) {
      SCOPED_TRACE(key);
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0].text(), "main");
      EXPECT_TRUE(grant.webviews.empty());
      // Each grant is for the local origin, never a remote one.
      EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grant.origin));
      patterns.insert(&grant.windows[0]);
    }
  }
  EXPECT_EQ(patterns.size(), 104u);
}

TEST(CommandGrants, ScopesSitOnTheHttpAndOpenerGrantsOnly) {
  // Each http command carries one id from 1–5 and one from 7–11. open_url alone carries 6.
  const std::map<std::string, std::vector<ScopeId>> scoped = {
      {"plugin:http|fetch", {1, 7}},         {"plugin:http|fetch_cancel", {2, 8}},
      {"plugin:http|fetch_cancel_body", {5, 11}}, {"plugin:http|fetch_read_body", {4, 10}},
      {"plugin:http|fetch_send", {3, 9}},    {"plugin:opener|open_url", {6}},
  };
  std::size_t with_scope = 0;
  for (const auto& [key, list] : tables().grants) {
    std::vector<ScopeId> ids;
    for (const auto& grant : list) {
      if (grant.scope) ids.push_back(*grant.scope);
    }
    // Counts every scope id across all keys.
    with_scope += ids.size();
    auto it = scoped.find(key);
    if (it == scoped.end()) {
      EXPECT_TRUE(ids.empty()) << key;
    } else {
      EXPECT_EQ(ids, it->second) << key;
      // For scoped keys every grant carries a scope, since the list size equals the number of ids.
      EXPECT_EQ(list.size(), ids.size()) << key;
    }
  }
  // 11 = 5 http keys × 2 + open_url.
  EXPECT_EQ(with_scope, 11u);
}

// The grants are the core default sets resolved, plus start_dragging, the HTTP client and open_url.
TEST(CommandGrants, MatchTheResolvedCoreDefaultSetsPlusSevenKeys) {
  // Manifests keyed by catalogue id, core included.
  const auto& m = tables().manifests;
  std::set<std::string> resolved;
  // Core's default set names sets as "catalogue:set"; the text before the last colon is the
  // catalogue id.
  for (const auto& set_name : m.at("core").default_set->permissions) {
    auto catalogue_id = set_name.substr(0, set_name.rfind(':'));
    const auto& catalogue = m.at(catalogue_id);
    // The set named after the colon is not looked up; each catalogue's own default set is
    // expanded.
    for (const auto& id : catalogue.default_set->permissions) {
      for (const auto& command : catalogue.entries.at(id).commands_allowed) {
        // plugin_name_of gives the plugin name used in keys for a catalogue id.
        resolved.insert("plugin:" + std::string(plugin_name_of(catalogue_id)) + "|" + command);
      }
    }
  }
  // 92 resolved keys plus the 7 listed below make the 99 keys.
  EXPECT_EQ(resolved.size(), 92u);
  std::set<std::string> rest;
  for (const auto& [key, list] : tables().grants) {
    if (!resolved.contains(key)) rest.insert(key);
  }
  EXPECT_EQ(rest, (std::set<std::string>{"plugin:window|start_dragging", "plugin:http|fetch",
                                         "plugin:http|fetch_cancel", "plugin:http|fetch_cancel_body",
                                         "plugin:http|fetch_read_body", "plugin:http|fetch_send",
                                         "plugin:opener|open_url"}));
  // Every resolved key must also be in the table, so the table is exactly resolved keys plus the
  // seven.
  for (const auto& key : resolved) EXPECT_TRUE(tables().grants.contains(key)) << key;
}

// Denied entries, global scopes and an app ACL are empty or absent in the built-in data.
TEST(CommandGrants, AccessDataBesideTheTableIsEmpty) {
  EXPECT_TRUE(tables().denied.empty());
  EXPECT_TRUE(tables().global_scopes.empty());
  EXPECT_FALSE(tables().app_acl);
  // One cache per scope record, 11 in all.
  EXPECT_EQ(tables().scope_caches.size(), 11u);
}

TEST(CommandScopes, ElevenRecordsWithTheirPatterns) {
  const std::vector<std::string> hosts_a = {"https://app.tavrinplanner.com/*", "https://app.pelloranhq.cloud/*",
                                            "https://qxvmtrwplkzsjdhbnfgc.supabase.co/*",
                                            "https://hjwkebtlrpmanvqcsyxd.supabase.co/*"};
  const std::vector<std::string> hosts_b = {"https://app.brisovalstudio.cloud/*",
                                            "https://app.kestrovaplanner.cloud/*"};
  std::vector<ScopeId> ids;
  // Records come in id order, checked against 1–11 below.
  for (const auto& [id, record] : tables().scopes) {
    ids.push_back(id);
    EXPECT_TRUE(record.deny.empty());
    std::vector<std::string> urls;
    for (const auto& element : record.allow) {
      ASSERT_TRUE(element.is_object());
      ASSERT_EQ(element.size(), 1u);
      urls.push_back(element.at("url").get<std::string>());
    }
    const auto& expected = id <= 5 ? hosts_a : id == 6 ? std::vector<std::string>{"https://*", "mailto:*"} : hosts_b;
    EXPECT_EQ(urls, expected) << "scope " << id;
  }
  EXPECT_EQ(ids, (std::vector<ScopeId>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));

  // The pattern lengths are pinned too, e.g. the first pattern of list a has 31 characters.
  std::vector<std::size_t> lengths;
  for (const auto& p : hosts_a) lengths.push_back(p.size());
  for (const auto& p : hosts_b) lengths.push_back(p.size());
  EXPECT_EQ(lengths, (std::vector<std::size_t>{31, 30, 42, 42, 34, 35}));
  EXPECT_TRUE(hosts_a[2].ends_with(".supabase.co/*") && hosts_a[3].ends_with(".supabase.co/*"));
  // No scope allows the remote host that the access tests treat as remote.
  for (const auto& [id, record] : tables().scopes) {
    for (const auto& element : record.allow) {
      EXPECT_EQ(element.at("url").get<std::string>().find("app.halvix.cloud"), std::string::npos);
    }
  }
}

// The builder refuses data that breaks the tables' invariants.
TEST(AccessTablesBuild, RejectsInconsistentData) {
  // The demo default set is allow-ping, so demo:default resolves to the one command ping.
  const std::string catalogues = R"([{"id": "demo", "commands": ["ping", "pong"], "default": ["allow-ping"]}])";
  // One record, id 1, allowing list l.
  const std::string one_scope = R"({"lists": {"l": ["https://*"]}, "records": [{"id": 1, "allow": "l"}]})";
  struct Case {
    const char* what;
    std::string catalogues, grants, scopes;
  };
  // Each case breaks a single rule, named in its first field; everything else matches the good
  // build below.
  const Case cases[] = {
      {"scope id without a record", catalogues,
       R"({"windows": ["main"], "grants": [{"permission": "demo:allow-ping", "scopes": [2]}]})", one_scope},
      {"scope carried twice", catalogues,
       R"({"windows": ["main"], "grants": [{"permission": "demo:allow-ping", "scopes": [1]},
                                         {"permission": "demo:allow-pong", "scopes": [1]}]})",
       one_scope},
      {"record carried by no grant", catalogues,
       R"({"windows": ["main"], "grants": [{"permission": "demo:allow-ping"}]})", one_scope},
      {"unknown permission", catalogues, R"({"windows": ["main"], "grants": [{"permission": "demo:allow-pang"}]})",
       R"({"lists": {}, "records": []})"},
      {"scope count differs from commands", catalogues,
       R"({"windows": ["main"], "grants": [{"permission": "demo:default", "scopes": [1, 2]}]})", one_scope},
      {"default set names a missing entry", R"([{"id": "demo", "commands": [], "default": ["allow-ping"]}])",
       R"({"windows": ["main"], "grants": []})", R"({"lists": {}, "records": []})"},
      {"window pattern ends in an escape", catalogues,
       R"({"windows": ["main\\"], "grants": [{"permission": "demo:allow-ping"}]})", R"({"lists": {}, "records": []})"},
      {"not JSON", "[", "{}", "{}"},
      {"wrong shape", catalogues, R"({"windows": ["main"], "grants": 5})", R"({"lists": {}, "records": []})"},
  };
  // Only the failure is checked, not its text.
  for (const auto& c : cases) {
    auto r = build_access_tables_from(c.catalogues, c.grants, c.scopes);
    EXPECT_FALSE(r.ok()) << c.what;
  }
  // demo:default resolves to ping with one scope, 1, carried once and using the only record, so it
  // builds with one key.
  auto good = build_access_tables_from(
      catalogues, R"({"windows": ["main"], "grants": [{"permission": "demo:default", "scopes": [1]}]})", one_scope);
  ASSERT_TRUE(good.ok()) << good.error_text();
  EXPECT_EQ((*good)->grants.size(), 1u);
}

}  // namespace
}  // namespace halvix::permissions
