// Access decisions for the caller matrix over the built-in tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builtin_tables.h"
#include "platform/permissions/access_check.h"

namespace halvix::permissions {
namespace {

// The one invoke key every request is expected to carry. The tests only compare it and never
// interpret it.
constexpr std::string_view kKey = "6f1c2a9e4b7d";

// The only local caller: the program's own scheme, host localhost and no port. The fields are the
// full address, scheme, host and port.
const CallerAddress kLocal{"halvix://localhost/index.html", "halvix", "localhost", std::nullopt};
const CallerAddress kRemote{"https://app.halvix.cloud/", "https", "app.halvix.cloud", std::nullopt};
// Same scheme as the local page but a different host; the cases below treat it as remote.
const CallerAddress kOtherHost{"halvix://otherhost/", "halvix", "otherhost", std::nullopt};
// Same host as the local page but with a port, which makes it a different address.
const CallerAddress kOtherPort{"halvix://localhost:8080/", "halvix", "localhost", 8080};
// No host at all, so it cannot match the local address.
const CallerAddress kNoHost{"halvix:index.html", "halvix", std::nullopt, std::nullopt};

// One expected decision. Only the fields that fit its kind are set: a refusal text, a service
// route, or an app command.
struct Expect {
  enum Kind { Refuse, Service, App } kind;
  std::string text;                 // Refuse: the refusal text
  std::string plugin, command;      // Service: the route
  // Only matched grants that carry a scope add an id, so grants can exceed the number of ids. For
  // example, tray new has 1 grant and no ids.
  std::vector<ScopeId> scopes = {}; // the scope ids of the matched grants, in order
  // Counts every matched grant, scoped or not.
  std::size_t grants = 0;
};

struct Case {
  const char* name;
  std::optional<CallerAddress> caller;
  const char* window;
  const char* webview;
  const char* command;
  Expect expect;
};

// The refusal text embeds the full command string, plugin prefix included, e.g. "Command
// plugin:window|set_title not allowed by ACL".
Expect refuse(std::string command) { return {Expect::Refuse, "Command " + command + " not allowed by ACL", {}, {}}; }
// Scopes default to none, so most service cases give only the grant count.
Expect service(std::string plugin, std::string command, std::size_t grants, std::vector<ScopeId> scopes = {}) {
  return {Expect::Service, {}, std::move(plugin), std::move(command), std::move(scopes), grants};
}
// App commands carry no grants and no scopes in these expectations.
Expect app(std::string command) { return {Expect::App, {}, {}, std::move(command), {}, 0}; }

class AccessMatrix : public testing::TestWithParam<Case> {};

// Both key slots hold kKey, so the key check passes and each case tests only the caller, the
// window and the command.
TEST_P(AccessMatrix, Decides) {
  const Case& c = GetParam();
  // The webview goes in before the window, the reverse of their order in Case.
  AccessRequest request{kKey, kKey, c.command, c.webview, c.window, c.caller};
  auto decision = check_access(tables(), request);
  switch (c.expect.kind) {
    case Expect::Refuse: {
      // The decision is a variant, and get_if gives null for any other alternative, so a decision
      // of the wrong kind fails here.
      auto* refused = std::get_if<Refused>(&decision);
      ASSERT_NE(refused, nullptr);
      EXPECT_EQ(refused->text, c.expect.text);
      break;
    }
    case Expect::Service:
    case Expect::App: {
      auto* admitted = std::get_if<Admitted>(&decision);
      ASSERT_NE(admitted, nullptr);
      // Counts all matched grants, including those without a scope.
      EXPECT_EQ(admitted->grants.size(), c.expect.grants);
      std::vector<ScopeId> scopes;
      // Ids are collected in the order the grants were admitted, so the check covers order as well
      // as content. Local fetch yields {1, 7}.
      for (const auto* grant : admitted->grants) {
        if (grant->scope) scopes.push_back(*grant->scope);
      }
      EXPECT_EQ(scopes, c.expect.scopes);
      // Service and app admissions differ only in the alternative held by the route.
      if (c.expect.kind == Expect::Service) {
        auto* route = std::get_if<ServiceRoute>(&admitted->route);
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->plugin, c.expect.plugin);
        EXPECT_EQ(route->command, c.expect.command);
      } else {
        auto* route = std::get_if<AppRoute>(&admitted->route);
        ASSERT_NE(route, nullptr);
        EXPECT_EQ(route->command, c.expect.command);
      }
      break;
    }
  }
}

// The lambda makes each Case's name the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Builtin, AccessMatrix,
    testing::Values(
        // Local page in window "main": granted commands pass, others are refused.
        Case{"LocalMainTitle", kLocal, "main", "main", "plugin:window|title", service("window", "title", 1)},
        Case{"LocalMainStartDragging", kLocal, "main", "main", "plugin:window|start_dragging",
             service("window", "start_dragging", 1)},
        Case{"LocalMainSetTitle", kLocal, "main", "main", "plugin:window|set_title", refuse("plugin:window|set_title")},
        Case{"LocalMainListen", kLocal, "main", "main", "plugin:event|listen", service("event", "listen", 1)},
        Case{"LocalMainFetchBothScopes", kLocal, "main", "main", "plugin:http|fetch", service("http", "fetch", 2, {1, 7})},
        Case{"LocalMainFetchSend", kLocal, "main", "main", "plugin:http|fetch_send",
             service("http", "fetch_send", 2, {3, 9})},
        Case{"LocalMainOpenUrl", kLocal, "main", "main", "plugin:opener|open_url", service("opener", "open_url", 1, {6})},
        Case{"LocalMainRevealItem", kLocal, "main", "main", "plugin:opener|reveal_item_in_dir",
             refuse("plugin:opener|reveal_item_in_dir")},
        Case{"LocalMainOpenPath", kLocal, "main", "main", "plugin:opener|open_path", refuse("plugin:opener|open_path")},
        Case{"LocalMainUpdaterCheck", kLocal, "main", "main", "plugin:updater|check", refuse("plugin:updater|check")},
        Case{"LocalMainSaveWindowState", kLocal, "main", "main", "plugin:window-state|save_window_state",
             refuse("plugin:window-state|save_window_state")},
        Case{"LocalMainCorePrefixed", kLocal, "main", "main", "plugin:core:window|title",
             refuse("plugin:core:window|title")},
        Case{"LocalMainAppExitNotGranted", kLocal, "main", "main", "plugin:app|exit", refuse("plugin:app|exit")},
        Case{"LocalMainTrayPassesTheCheck", kLocal, "main", "main", "plugin:tray|new", service("tray", "new", 1)},
        Case{"LocalMainUnknownService", kLocal, "main", "main", "plugin:nosuch|thing", refuse("plugin:nosuch|thing")},
        Case{"LocalMainAppCommand", kLocal, "main", "main", "orv_update_status", app("orv_update_status")},
        Case{"LocalMainUnknownAppCommand", kLocal, "main", "main", "orv_update_statu", app("orv_update_statu")},
        // Local page in another window: no grant matches; its own command still passes.
        Case{"LocalCapitalMain", kLocal, "Main", "Main", "plugin:window|title", refuse("plugin:window|title")},
        Case{"LocalMain2", kLocal, "main2", "main2", "plugin:event|listen", refuse("plugin:event|listen")},
        Case{"LocalSignIn", kLocal, "signin-0", "signin-0", "plugin:http|fetch", refuse("plugin:http|fetch")},
        Case{"LocalWebviewMainInOtherWindow", kLocal, "other", "main", "plugin:window|title",
             refuse("plugin:window|title")},
        Case{"LocalMain2AppCommand", kLocal, "main2", "main2", "orv_update_status", app("orv_update_status")},
        // Remote pages get nothing, in any window.
        Case{"RemoteMainAppCommand", kRemote, "main", "main", "orv_update_status", refuse("orv_update_status")},
        Case{"RemoteMainListen", kRemote, "main", "main", "plugin:event|listen", refuse("plugin:event|listen")},
        Case{"RemoteMainFetch", kRemote, "main", "main", "plugin:http|fetch", refuse("plugin:http|fetch")},
        Case{"RemoteMainOpenUrl", kRemote, "main", "main", "plugin:opener|open_url", refuse("plugin:opener|open_url")},
        Case{"RemoteMainTray", kRemote, "main", "main", "plugin:tray|new", refuse("plugin:tray|new")},
        Case{"RemoteUnknownAppCommand", kRemote, "main", "main", "nothing_here", refuse("nothing_here")},
        Case{"RemoteSignIn", kRemote, "signin-3", "signin-3", "plugin:window|title", refuse("plugin:window|title")},
        // Near misses of the local address are remote.
        Case{"OwnSchemeOtherHost", kOtherHost, "main", "main", "orv_update_status", refuse("orv_update_status")},
        Case{"OwnSchemeOtherPort", kOtherPort, "main", "main", "plugin:window|title", refuse("plugin:window|title")},
        Case{"OwnSchemeNoHost", kNoHost, "main", "main", "orv_update_status", refuse("orv_update_status")},
        Case{"UnparseableAddress", std::nullopt, "main", "main", "orv_update_status", refuse("orv_update_status")},
        // The platform's channel-data command needs no grant from any caller.
        Case{"ChannelDataRemote", kRemote, "main", "main", "plugin:__halvix|fetch_channel_data",
             service("__halvix", "fetch_channel_data", 0)}),
    [](const testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

// Four near misses of the key: empty, one character short, last character changed, and one
// character added. Each must end as Dropped, a separate outcome from Refused.
TEST(AccessCheck, WrongInvokeKeyIsDroppedBeforeAnythingElse) {
  for (std::string_view key : {std::string_view{}, kKey.substr(0, kKey.size() - 1), std::string_view("6f1c2a9e4b7e"),
                               std::string_view("6f1c2a9e4b7d0")}) {
    // The expected key in the second slot is correct; only the offered key differs.
    AccessRequest request{key, kKey, "plugin:window|title", "main", "main", kLocal};
    auto decision = check_access(tables(), request);
    auto* dropped = std::get_if<Dropped>(&decision);
    ASSERT_NE(dropped, nullptr) << key;
    // The log line for a dropped request must not contain the expected key.
    EXPECT_EQ(dropped->log_line.find(kKey), std::string_view::npos) << "the log line must not carry the key";
  }
}

// Texts used when a call passes the access check but nothing handles it.
TEST(AccessCheck, DispatchFailureTexts) {
  EXPECT_EQ(plugin_not_found_text("tray"), "plugin tray not found");
  EXPECT_EQ(command_not_found_text("orv_update_statu"), "Command orv_update_statu not found");
}

// The admitted grants point into the table's own list, so the pointers must match its entries in
// list order.
TEST(AccessCheck, BothHttpGrantsAreReturnedInListOrder) {
  AccessRequest request{kKey, kKey, "plugin:http|fetch", "main", "main", kLocal};
  auto decision = check_access(tables(), request);
  const auto& admitted = std::get<Admitted>(decision);
  // at throws if the key is missing, which fails the test.
  const auto& list = tables().grants.at("plugin:http|fetch");
  ASSERT_EQ(admitted.grants.size(), 2u);
  EXPECT_EQ(admitted.grants[0], &list[0]);
  EXPECT_EQ(admitted.grants[1], &list[1]);
}

// Tables with a remote grant and a denied entry, which the built-in data does not use.
TEST(AccessCheck, RemoteGrantsAndDeniedEntries) {
  // A catalogue demo with ping and pong and an empty default set.
  const std::string catalogues = R"([{"id": "demo", "commands": ["ping", "pong"], "default": []}])";
  const std::string scopes = R"({"lists": {}, "records": []})";
  // Grants for any window, for callers matching one remote address pattern: allow ping, deny pong,
  // then allow pong.
  auto remote = build_access_tables_from(
      catalogues,
      R"({"windows": ["*"], "origin": {"remote": "https://app.halvix.cloud/*"},
          "grants": [{"permission": "demo:allow-ping"}, {"permission": "demo:deny-pong"},
                     {"permission": "demo:allow-pong"}]})",
      scopes);
  ASSERT_TRUE(remote.ok()) << remote.error_text();
  // An https caller on a host outside the remote pattern.
  const CallerAddress elsewhere{"https://evil.example/", "https", "evil.example", std::nullopt};
  auto decide = [&](const char* command, const std::optional<CallerAddress>& caller, const char* window) {
    // The same name is used for both window and webview.
    return check_access(**remote, AccessRequest{kKey, kKey, command, window, window, caller});
  };
  // The remote grant admits its origin in any window, signin-1 included.
  EXPECT_TRUE(std::holds_alternative<Admitted>(decide("plugin:demo|ping", kRemote, "signin-1")));
  // A remote host outside the pattern is refused.
  EXPECT_TRUE(std::holds_alternative<Refused>(decide("plugin:demo|ping", elsewhere, "main")));
  // The local page is refused because this grant lists only a remote origin.
  EXPECT_TRUE(std::holds_alternative<Refused>(decide("plugin:demo|ping", kLocal, "main")));
  // A matching denied entry wins over the allowing grant of the same command.
  auto denied = decide("plugin:demo|pong", kRemote, "main");
  // Refused even though an allowing grant for pong follows the denial.
  ASSERT_TRUE(std::holds_alternative<Refused>(denied));
  EXPECT_EQ(std::get<Refused>(denied).text, "Command plugin:demo|pong not allowed by ACL");
}

}  // namespace
}  // namespace halvix::permissions
