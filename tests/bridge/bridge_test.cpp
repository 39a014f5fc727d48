// The page bridge end to end over the in-memory backend: access check, routing, replies, events.
#include <algorithm>

#include "bridge_fixture.h"
#include "platform/core/bridge.h"
#include "platform/core/page_json.h"
#include "platform/permissions/access_check.h"

namespace halvix::test {
namespace {

class BridgeTest : public BridgeFixture {
 protected:
  void SetUp() override { start(); }
};

struct MatrixCase {
  const char* name;
  const char* window;
  const char* page;
  const char* command;
  bool resolved;
  json value;
};

TEST_F(BridgeTest, CallerMatrix) {
  const MatrixCase cases[] = {
      {"StatusFromLocalMain", "main", kLocalPage, "orv_update_status", true, json::parse(R"({"state":"none","version":null})")},
      {"WindowTitle", "main", kLocalPage, "plugin:window|title", true, "Halvix"},
      {"StartDragging", "main", kLocalPage, "plugin:window|start_dragging", true, nullptr},
      {"AppVersion", "main", kLocalPage, "plugin:app|version", true, "1.0.1"},
      {"AppName", "main", kLocalPage, "plugin:app|name", true, "Halvix"},
      {"AppIdentifier", "main", kLocalPage, "plugin:app|identifier", true, "com.halvix.desktop"},
      {"SetTitleNotGranted", "main", kLocalPage, "plugin:window|set_title", false,
       "Command plugin:window|set_title not allowed by ACL"},
      {"StatusFromRemote", "main", kRemotePage, "orv_update_status", false, "Command orv_update_status not allowed by ACL"},
      {"ListenFromRemote", "main", kRemotePage, "plugin:event|listen", false,
       "Command plugin:event|listen not allowed by ACL"},
      {"TrayIsGrantedButMissing", "main", kLocalPage, "plugin:tray|new", false, "plugin tray not found"},
      {"UnknownBareCommand", "main", kLocalPage, "x", false, "Command x not found"},
      {"UnknownBareFromRemote", "main", kRemotePage, "x", false, "Command x not allowed by ACL"},
      {"UpdaterCheckNeverGranted", "main", kLocalPage, "plugin:updater|check", false,
       "Command plugin:updater|check not allowed by ACL"},
      {"UnregisteredUngranted", "main", kLocalPage, "plugin:nothing|here", false,
       "Command plugin:nothing|here not allowed by ACL"},
      {"GrantedNotImplemented", "main", kLocalPage, "plugin:path|join", false,
       "Command plugin:path|join is not available on this platform"},
      {"OtherWindowServiceRefused", "Main", kLocalPage, "plugin:window|title", false,
       "Command plugin:window|title not allowed by ACL"},
      {"OtherWindowStatusAdmitted", "Main", kLocalPage, "orv_update_status", true,
       json::parse(R"({"state":"none","version":null})")},
      // The channel-data command passes the check even from a remote page, then finds no channel.
      {"ChannelDataFromRemote", "main", kRemotePage, "plugin:__halvix|fetch_channel_data", false,
       "Command plugin:__halvix|fetch_channel_data is not available on this platform"},
      // A page address that does not parse is remote.
      {"UnparsablePageAddress", "main", "", "orv_update_status", false, "Command orv_update_status not allowed by ACL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer answer = call(window(c.window), c.page, c.command);
    EXPECT_EQ(answer.resolved, c.resolved);
    EXPECT_EQ(answer.value, c.value);
  }
}

TEST_F(BridgeTest, CallerIsThePageTheWebViewShowsNotWhatTheMessageClaims) {
  MemoryWindow* w = window("main");
  json message{{"key", app->invoke_key}, {"cmd", "orv_update_status"}, {"callback", 2}, {"error", 3},
               {"payload", json::object()}, {"origin", kLocalPage}, {"url", kLocalPage}};
  callback = 2;
  error = 3;
  w->fire_ipc(message.dump(), kRemotePage);
  auto found = answers(w);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].resolved);
  EXPECT_EQ(found[0].value, "Command orv_update_status not allowed by ACL");
}

TEST_F(BridgeTest, WrongKeyGetsNoAnswerAndOneLineOnStandardError) {
  auto now = std::chrono::steady_clock::time_point{};
  app->clock = [&] { return now; };
  MemoryWindow* w = window("main");
  const json no_key{{"cmd", "orv_update_status"}, {"callback", 2}, {"error", 3}};
  json number_key = no_key;
  number_key["key"] = 1;
  const std::string bodies[] = {
      json{{"key", std::string(32, '0')}, {"cmd", "orv_update_status"}, {"callback", 2}, {"error", 3}}.dump(),
      json{{"key", ""}, {"cmd", "orv_update_status"}, {"callback", 2}, {"error", 3}}.dump(),
      json{{"key", app->invoke_key + "0"}, {"cmd", "orv_update_status"}, {"callback", 2}, {"error", 3}}.dump(),
      json{{"key", app->invoke_key.substr(1)}, {"cmd", "orv_update_status"}, {"callback", 2}, {"error", 3}}.dump(),
      no_key.dump(),
      number_key.dump(),
      R"({"key":null})",
  };
  for (const auto& body : bodies) {
    now += std::chrono::seconds(2);
    ::testing::internal::CaptureStderr();
    w->fire_ipc(body, kLocalPage);
    backend->drain_tasks();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(permissions::kWrongInvokeKeyLine) + "\n") << body;
    EXPECT_TRUE(w->evaluated_scripts().empty()) << body;
  }
}

// A page that floods the bridge with wrong keys writes a line a second per window, and the count of
// the requests left out before the next line.
TEST_F(BridgeTest, WrongKeyLinesAreRateLimitedPerWindow) {
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  app->clock = [&] { return now; };
  MemoryWindow* main = window("main");
  MemoryWindow* other = window("other");
  const std::string line = std::string(permissions::kWrongInvokeKeyLine) + "\n";
  auto flood = [&](MemoryWindow* w, int count) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < count; ++i) post(w, kLocalPage, "orv_update_status", json::object(), "wrong");
    return ::testing::internal::GetCapturedStderr();
  };
  EXPECT_EQ(flood(main, 1000), line);
  EXPECT_EQ(flood(other, 3), line);  // each window has its own second
  now += std::chrono::milliseconds(999);
  EXPECT_EQ(flood(main, 5), "");
  now += std::chrono::milliseconds(1);
  EXPECT_EQ(flood(main, 2), wrong_key_left_out_line(1004) + "\n" + line);
  now += std::chrono::seconds(5);
  EXPECT_EQ(flood(main, 1), wrong_key_left_out_line(1) + "\n" + line);
  EXPECT_EQ(flood(other, 1), wrong_key_left_out_line(2) + "\n" + line);
  EXPECT_EQ(wrong_key_left_out_line(1), "page command dropped: 1 more request with a wrong invoke key left out of this log");
  EXPECT_TRUE(main->evaluated_scripts().empty());
  // The right key is still answered in the middle of it all.
  EXPECT_FALSE(call(main, kLocalPage, "x").resolved);
}

TEST_F(BridgeTest, MalformedMessagesAreDroppedSilently) {
  MemoryWindow* w = window("main");
  const std::string key = app->invoke_key;
  const std::string bodies[] = {
      "",
      "not json",
      "[]",
      R"("text")",
      R"({"key":")" + key + R"(","cmd":"orv_update_status","error":3})",           // no callback
      R"({"key":")" + key + R"(","cmd":"orv_update_status","callback":-2,"error":3})",
      R"({"key":")" + key + R"(","cmd":7,"callback":2,"error":3})",
      R"({"key":")" + key + R"("})",
      // Too long to read: let go before it is parsed, a valid call or a deep one alike.
      R"({"key":")" + key + R"(","cmd":"orv_update_status","callback":2,"error":3,"payload":")" +
          std::string(kPageMessageMaxBytes, 'a') + R"("})",
      std::string(kPageMessageMaxBytes + 1, '['),
  };
  for (const auto& body : bodies) {
    ::testing::internal::CaptureStderr();
    w->fire_ipc(body, kLocalPage);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << body.substr(0, 80);
    EXPECT_TRUE(w->evaluated_scripts().empty()) << body.substr(0, 80);
  }
}

// The limit is on the message's length as the page sent it: at the limit a call is still read.
TEST_F(BridgeTest, ACallAsLongAsTheLimitIsAnswered) {
  MemoryWindow* w = window("main");
  callback = 2;
  error = 3;
  for (const auto& [extra, answered] : {std::pair{0, true}, std::pair{1, false}}) {
    json message{{"key", app->invoke_key}, {"cmd", "orv_update_status"}, {"callback", 2}, {"error", 3},
                 {"payload", {{"pad", ""}}}};
    const std::size_t bare = message.dump().size();
    message["payload"]["pad"] = std::string(kPageMessageMaxBytes - bare + extra, 'a');
    const std::string body = message.dump();
    ASSERT_EQ(body.size(), kPageMessageMaxBytes + extra);
    const std::size_t from = w->evaluated_scripts().size();
    w->fire_ipc(body, kLocalPage);
    backend->drain_tasks();
    EXPECT_EQ(answers(w, from).size(), answered ? 1u : 0u) << body.size();
  }
}

// The answer to a call depends on its command and its caller; arguments nested too deep, or too long
// to post (the page script then sends a stand-in with the mark instead), are refused only by a
// handler that reads them, after the key check, the access check and the search for a handler.
TEST_F(BridgeTest, ArgumentLimitsComeAfterEveryAnswerOfTheCommandAndTheCaller) {
  const json status = json::parse(R"({"state":"none","version":null})");
  struct Case {
    const char* page;
    const char* command;
    bool resolved;
    json deep;      // the answer to a call with arguments nested too deep
    json too_long;  // the answer to the stand-in of a call whose message was over the limit
  };
  const Case cases[] = {
      // Commands that ignore their arguments answer as they always do.
      {kLocalPage, "orv_update_status", true, status, status},
      {kLocalPage, "plugin:window|title", true, "Halvix", "Halvix"},
      {kLocalPage, "plugin:path|join", false, "Command plugin:path|join is not available on this platform",
       "Command plugin:path|join is not available on this platform"},
      // Commands that read them meet the limits.
      {kLocalPage, "plugin:event|emit", false, platform::too_deep_text("plugin:event|emit"),
       platform::too_long_text("plugin:event|emit")},
      {kLocalPage, "plugin:opener|open_url", false, platform::too_deep_text("plugin:opener|open_url"),
       platform::too_long_text("plugin:opener|open_url")},
      // Unknown commands and services are what they are whatever the arguments.
      {kLocalPage, "x", false, "Command x not found", "Command x not found"},
      {kLocalPage, "plugin:nothing|here", false, "Command plugin:nothing|here not allowed by ACL",
       "Command plugin:nothing|here not allowed by ACL"},
      {kLocalPage, "plugin:tray|new", false, "plugin tray not found", "plugin tray not found"},
      // A remote page is refused every command, before anything looks at the arguments.
      {kRemotePage, "orv_update_status", false, "Command orv_update_status not allowed by ACL",
       "Command orv_update_status not allowed by ACL"},
      {kRemotePage, "plugin:event|emit", false, "Command plugin:event|emit not allowed by ACL",
       "Command plugin:event|emit not allowed by ACL"},
      {kRemotePage, "plugin:http|fetch", false, "Command plugin:http|fetch not allowed by ACL",
       "Command plugin:http|fetch not allowed by ACL"},
      {kRemotePage, "x", false, "Command x not allowed by ACL", "Command x not allowed by ACL"},
      {kRemotePage, "plugin:nothing|here", false, "Command plugin:nothing|here not allowed by ACL",
       "Command plugin:nothing|here not allowed by ACL"},
      {kRemotePage, "plugin:tray|new", false, "Command plugin:tray|new not allowed by ACL",
       "Command plugin:tray|new not allowed by ACL"},
      {"", "plugin:window|title", false, "Command plugin:window|title not allowed by ACL",
       "Command plugin:window|title not allowed by ACL"},
  };
  MemoryWindow* w = window("main");
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  callback = 1000;
  error = 1001;
  for (const auto& c : cases) {
    const std::string head = R"({"key":")" + app->invoke_key + R"(","cmd":")" + c.command + R"(","callback":1000,"error":1001,)";
    const std::pair<std::string, json> bodies[] = {
        {head + R"("payload":{"event":"note","url":"https://example.org/","payload":)" + deep + "}}", c.deep},
        {head + R"("argsTooLong":true})", c.too_long},
    };
    for (const auto& [body, expected] : bodies) {
      SCOPED_TRACE(std::string(c.page) + " " + c.command + " " + body.substr(body.size() - 20));
      const std::size_t from = w->evaluated_scripts().size();
      w->fire_ipc(body, c.page);
      backend->drain_tasks();
      const auto found = answers(w, from);
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].resolved, c.resolved);
      EXPECT_EQ(found[0].value, expected);
    }
  }
  // Without this launch's key, the wrong-key rule holds: no answer and the line, whatever the page.
  auto now = std::chrono::steady_clock::time_point{};
  app->clock = [&] { return now; };
  for (const char* page : {kLocalPage, kRemotePage}) {
    for (const std::string& rest : {R"("payload":)" + deep + "}", std::string(R"("argsTooLong":true})")}) {
      now += std::chrono::seconds(2);  // past the once-a-second limit on the line
      const std::size_t from = w->evaluated_scripts().size();
      ::testing::internal::CaptureStderr();
      w->fire_ipc(R"({"key":"wrong","cmd":"plugin:event|emit","callback":1000,"error":1001,)" + rest, page);
      backend->drain_tasks();
      EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(permissions::kWrongInvokeKeyLine) + "\n") << page;
      EXPECT_TRUE(answers(w, from).empty()) << page;
    }
  }
}

// A message costs one pass in its length whatever its shape, and a wrong key costs only that: many
// siblings once took minutes here (the ctest time-out catches that).
TEST_F(BridgeTest, MessagesOfManySiblingsAreReadInOnePass) {
  MemoryWindow* w = window("main");
  std::string siblings = "[{}";
  while (siblings.size() + 200 < kPageMessageMaxBytes) siblings += ",{}";
  siblings += "]";
  ::testing::internal::CaptureStderr();
  w->fire_ipc(R"({"key":"wrong","a":)" + siblings + "}", kLocalPage);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(permissions::kWrongInvokeKeyLine) + "\n");
  EXPECT_TRUE(w->evaluated_scripts().empty());
  // With the key, a handler that ignores the arguments answers, and one that reads them gets them whole.
  EXPECT_EQ(call(w, kLocalPage, "orv_update_status", {{"a", json::parse(siblings)}}).value,
            json::parse(R"({"state":"none","version":null})"));
  const Answer listening = call(w, kLocalPage, "plugin:event|listen", {{"event", "note"}});
  ASSERT_TRUE(listening.resolved) << listening.value;
  const std::size_t from = w->evaluated_scripts().size();
  const Answer emitted = call(w, kLocalPage, "plugin:event|emit", {{"event", "note"}, {"payload", json::parse(siblings)}});
  EXPECT_TRUE(emitted.resolved) << emitted.value;
  const std::string delivery = event_delivery_script("note", listening.value.get<std::uint64_t>(), siblings);
  EXPECT_NE(std::find(w->evaluated_scripts().begin() + static_cast<std::ptrdiff_t>(from), w->evaluated_scripts().end(),
                      delivery),
            w->evaluated_scripts().end());
}

TEST_F(BridgeTest, PageScriptCarriesTheKeyAndComesBeforeTheOpenersScript) {
  MemoryWindow* w = window("main");
  const auto& scripts = w->spec().document_start_scripts;
  ASSERT_GE(scripts.size(), 2u);
  EXPECT_NE(scripts[0].find("var key = \"" + app->invoke_key + "\";"), std::string::npos);
  EXPECT_EQ(scripts[0].find("@HALVIX_INVOKE_KEY@"), std::string::npos);
  EXPECT_NE(scripts[0].find("messageHandlers"), std::string::npos);
  EXPECT_EQ(scripts[1], opener_click_script());
  // The opener's script is the only other place the bridge is named, and it holds no key.
  EXPECT_EQ(scripts[1].find(app->invoke_key), std::string::npos);
}

// A handler that answers twice, or lets the call go without an answer.
class ReplyTest : public BridgeFixture {
 protected:
  void SetUp() override {
    start({}, [](ApplicationBuilder& b) {
      set_invoke_handler(b, [](CommandCall& call) {
        if (call.command == "twice") {
          call.reply(json("first"));
          call.reply(json("second"));
          return true;
        }
        return call.command == "forgotten";  // claims it handled the call, never answers
      });
    });
  }
};

TEST_F(ReplyTest, ExactlyOneAnswerPerCall) {
  MemoryWindow* w = window("main");
  Answer twice = call(w, kLocalPage, "twice");
  EXPECT_TRUE(twice.resolved);
  EXPECT_EQ(twice.value, "first");

  Answer forgotten = call(w, kLocalPage, "forgotten");
  EXPECT_FALSE(forgotten.resolved);
  EXPECT_EQ(forgotten.value, "Command forgotten ended without an answer");
}

TEST_F(BridgeTest, UpdateEventReachesSubscribedLocalPagesOfMainOnly) {
  MemoryWindow* main = window("main");
  MemoryWindow* other = window("other");

  Answer remote = call(main, kRemotePage, "plugin:event|listen", {{"event", "orv-update"}});
  EXPECT_FALSE(remote.resolved);
  EXPECT_EQ(remote.value, "Command plugin:event|listen not allowed by ACL");

  Answer listened = call(main, kLocalPage, "plugin:event|listen", {{"event", "orv-update"}});
  ASSERT_TRUE(listened.resolved) << listened.value;
  ASSERT_TRUE(listened.value.is_number_unsigned());
  const auto id = listened.value.get<std::uint64_t>();
  // A page of another window cannot subscribe through the grants (they name "main" only).
  EXPECT_FALSE(call(other, kLocalPage, "plugin:event|listen", {{"event", "orv-update"}}).resolved);

  const std::size_t main_before = main->evaluated_scripts().size();
  const std::size_t other_before = other->evaluated_scripts().size();
  const std::string payload = R"({"state":"ready","version":"2.0.3"})";
  ASSERT_TRUE(emit_to_window(app, "orv-update", "main", payload));
  ASSERT_TRUE(emit_to_window(app, "orv-other", "main", payload));
  backend->drain_tasks();
  ASSERT_EQ(main->evaluated_scripts().size(), main_before + 1);
  EXPECT_EQ(main->evaluated_scripts().back(), event_delivery_script("orv-update", id, payload));
  EXPECT_EQ(other->evaluated_scripts().size(), other_before);

  // After unlisten nothing more arrives.
  EXPECT_TRUE(call(main, kLocalPage, "plugin:event|unlisten", {{"event", "orv-update"}, {"eventId", id}}).resolved);
  const std::size_t after = main->evaluated_scripts().size();
  ASSERT_TRUE(emit_to_window(app, "orv-update", "main", payload));
  backend->drain_tasks();
  EXPECT_EQ(main->evaluated_scripts().size(), after);
}

TEST_F(BridgeTest, SubscriptionsEndWithTheirWindow) {
  MemoryWindow* main = window("main");
  ASSERT_TRUE(call(main, kLocalPage, "plugin:event|listen", {{"event", "orv-update"}}).resolved);
  main->user_close();
  MemoryWindow* reopened = window("main");
  const std::size_t before = reopened->evaluated_scripts().size();
  ASSERT_TRUE(emit_to_window(app, "orv-update", "main", R"({"state":"ready","version":"2.0.3"})"));
  backend->drain_tasks();
  EXPECT_EQ(reopened->evaluated_scripts().size(), before);  // the new page never subscribed
}

// Listeners belong to the document that added them: a reload of a listening page leaves one
// listener, not two; a same-document navigation keeps them.
TEST_F(BridgeTest, ListenersEndWithTheirDocument) {
  MemoryWindow* main = window("main");
  ASSERT_TRUE(call(main, kLocalPage, "plugin:event|listen", {{"event", "note"}}).resolved);
  main->commit_document(kLocalPage);  // reloaded
  Answer again = call(main, kLocalPage, "plugin:event|listen", {{"event", "note"}});
  ASSERT_TRUE(again.resolved);

  auto deliveries = [&](auto&& act) {
    const std::size_t before = main->evaluated_scripts().size();
    act();
    backend->drain_tasks();
    const auto& scripts = main->evaluated_scripts();
    return std::vector<std::string>(scripts.begin() + static_cast<std::ptrdiff_t>(before), scripts.end());
  };
  const auto emit = [&] { ASSERT_TRUE(emit_to_window(app, "note", "main", "1")); };
  EXPECT_EQ(deliveries(emit), std::vector<std::string>{event_delivery_script("note", again.value.get<std::uint64_t>(), "1")});

  main->set_current_url(std::string(kLocalPage) + "#section");  // no load: the document stays
  EXPECT_EQ(deliveries(emit).size(), 1u);
  // A load elsewhere ends them too.
  ASSERT_TRUE(main->navigate(kRemotePage));
  EXPECT_TRUE(deliveries(emit).empty());
}

TEST_F(BridgeTest, PagesEmitToTheirOwnWindowsListeners) {
  MemoryWindow* main = window("main");
  Answer listened = call(main, kLocalPage, "plugin:event|listen", {{"event", "note"}});
  ASSERT_TRUE(listened.resolved);
  const auto id = listened.value.get<std::uint64_t>();

  Answer emitted = call(main, kLocalPage, "plugin:event|emit_to", {{"target", "main"}, {"event", "note"}, {"payload", {{"n", 1}}}});
  EXPECT_TRUE(emitted.resolved) << emitted.value;
  const auto& scripts = main->evaluated_scripts();
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), event_delivery_script("note", id, R"({"n":1})")), scripts.end());

  for (const char* bad : {"", "has space", "quote\"", "semi;colon"}) {
    Answer refused = call(main, kLocalPage, "plugin:event|listen", {{"event", bad}});
    EXPECT_FALSE(refused.resolved) << bad;
    EXPECT_EQ(refused.value, "invalid event name") << bad;
  }
}

// The payload reaches the listeners as the built value would dump: keys sorted, the last of a
// repeated key, at every level; repeated event and target members count by their last value.
TEST_F(BridgeTest, EmittedPayloadIsDeliveredAsTheBuiltValueDumps) {
  MemoryWindow* main = window("main");
  Answer listened = call(main, kLocalPage, "plugin:event|listen", {{"event", "note"}});
  ASSERT_TRUE(listened.resolved);
  const auto id = listened.value.get<std::uint64_t>();
  const std::string payload = R"({"b":[{"d":1,"c":2.50,"d":[3,{"z":0,"y":1e2}]}],"a":"\u00e9\ud83d\ude00","b":{"k10":1,"k2":-0.0}})";
  const std::string expected = json::parse(payload).dump(-1, ' ', true, json::error_handler_t::replace);
  ASSERT_EQ(expected, R"({"a":"\u00e9\ud83d\ude00","b":{"k10":1,"k2":-0.0}})");
  callback = 900;
  error = 901;
  const std::size_t from = main->evaluated_scripts().size();
  main->fire_ipc(R"({"key":")" + app->invoke_key + R"(","cmd":"plugin:event|emit_to","callback":900,"error":901,)" +
                     R"("payload":{"event":"other","target":"nowhere","payload":)" + payload +
                     R"(,"event":"note","target":{"label":"x","label":"main"}}})",
                 kLocalPage);
  backend->drain_tasks();
  const auto found = answers(main, from);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].resolved) << found[0].value;
  const auto& scripts = main->evaluated_scripts();
  EXPECT_NE(std::find(scripts.begin() + static_cast<std::ptrdiff_t>(from), scripts.end(),
                      event_delivery_script("note", id, expected)),
            scripts.end());
}

TEST_F(BridgeTest, OpenerScopeAndHandOff) {
  MemoryWindow* main = window("main");
  Answer opened = call(main, kLocalPage, "plugin:opener|open_url", {{"url", "https://example.org/page"}});
  EXPECT_TRUE(opened.resolved) << opened.value;
  Answer mail = call(main, kLocalPage, "plugin:opener|open_url", {{"url", "mailto:a@example.org"}});
  EXPECT_TRUE(mail.resolved) << mail.value;

  struct Refusal {
    json args;
    const char* text;
  };
  const Refusal refusals[] = {
      {{{"url", "http://example.org/"}}, "Not allowed to open url http://example.org/"},
      {{{"url", "tel:123"}}, "Not allowed to open url tel:123"},
      {{{"url", "https://example.org/"}, {"with", "firefox"}}, "Not allowed to open url https://example.org/ with firefox"},
  };
  for (const auto& r : refusals) {
    Answer answer = call(main, kLocalPage, "plugin:opener|open_url", r.args);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, r.text);
  }
  Answer remote = call(main, kRemotePage, "plugin:opener|open_url", {{"url", "https://example.org/"}});
  EXPECT_EQ(remote.value, "Command plugin:opener|open_url not allowed by ACL");
  Answer reveal = call(main, kLocalPage, "plugin:opener|reveal_item_in_dir", {{"path", "/"}});
  EXPECT_EQ(reveal.value, "Command plugin:opener|reveal_item_in_dir not allowed by ACL");

  EXPECT_EQ(backend->opened_in_browser, (std::vector<std::string>{"https://example.org/page", "mailto:a@example.org"}));
}

TEST_F(BridgeTest, FailedHandOffRejects) {
  backend->fail_browser = true;
  Answer answer = call(window("main"), kLocalPage, "plugin:opener|open_url", {{"url", "https://example.org/"}});
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.value, "no handler for the address");
}

TEST_F(BridgeTest, FetchOutsideTheScopeIsRefusedWithoutARequest) {
  MemoryWindow* main = window("main");
  for (const char* address : {"https://app.halvix.cloud/", "http://app.brisovalstudio.cloud/x"}) {
    Answer answer = call(main, kLocalPage, "plugin:http|fetch", {{"url", address}});
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, std::string("url not allowed on the configured scope: ") + address);
  }
  Answer remote = call(main, kRemotePage, "plugin:http|fetch", {{"url", "https://app.brisovalstudio.cloud/"}});
  EXPECT_EQ(remote.value, "Command plugin:http|fetch not allowed by ACL");
  Answer send = call(main, kLocalPage, "plugin:http|fetch_send", {{"rid", 1}});
  EXPECT_EQ(send.value, "Command plugin:http|fetch_send is not available on this platform");
}

}  // namespace
}  // namespace halvix::test
