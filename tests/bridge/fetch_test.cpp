// The HTTP client service's fetch through the bridge against a loopback HTTPS server, with a scope
// that names that server.
#include <fstream>
#include <sstream>

#include "bridge_fixture.h"
#include "platform/permissions/access_tables.h"
#include "support/test_support.h"

namespace halvix::test {
namespace {

// Tests the bridge's "plugin:http|fetch" command against a loopback HTTPS server. The fixture
// loads the built-in permission tables, replaces the second fetch scope with the server's open/
// folder plus a deny list, and starts the application with the HTTP service built from the
// server's client options. Each test serves or redirects paths, calls fetch from window "main" as
// the local page, then checks both the answer and the server's request log. The log shows whether
// a refused address was ever requested. A second server sits outside every scope, so tests can
// prove that no request reached it.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FetchTest : public BridgeFixture {
 protected:
  void SetUp() override {
    // Both servers must be up before the tables name their port; an ASSERT here stops the test
    // before start() runs.
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(elsewhere.running());
    const std::string folder = std::string(HALVIX_SOURCE_DIR) + "/config/permissions/";
    // The built-in tables with the second fetch scope pointed at the test server's open/ folder.
    json scopes = json::parse(read_text(folder + "scopes.json"));
    // The second entry admits the paths that a backslash address has for our parser.
    const std::string origin = "https://localhost:" + std::to_string(server.port());
    scopes["lists"]["http-b"] = json::array({origin + "/open/*", origin + "/@*"});
    // Deny entries whose path and query only a regular expression can judge.
    scopes["lists"]["http-b-deny"] = json::array({origin + "/open/users/*/delete", origin + "/open/search?q=*&drop=*"});
    // Only records whose allow list is http-b gain the deny list; records with other allow lists
    // are left as loaded.
    for (auto& record : scopes["records"]) {
      if (record["allow"] == "http-b") record["deny"] = "http-b-deny";
    }
    auto tables = permissions::build_access_tables_from(read_text(folder + "catalogues.json"),
                                                        read_text(folder + "grants.json"), scopes.dump());
    ASSERT_TRUE(tables) << tables.error_text();
    // The first callback swaps in the edited tables and the second adds the HTTP plugin, so
    // fetches go through this scope and the server's client options.
    start([&](BuiltInContext& context) { context.access = *tables; },
          [&](ApplicationBuilder& builder) { add_plugin(builder, http_service(server.client_options())); });
  }
  FeedServer server;
  // Declared after server so that server is already constructed when its address is passed here.
  FeedServer elsewhere{&server};  // outside every scope, trusted like the first
};

TEST_F(FetchTest, AnswersStatusHeadersAndBody) {
  server.serve("open/data.json", R"({"hello":"world"})");
  server.serve("open/missing", "gone", 404);
  MemoryWindow* main = window("main");

  // This call nests the url and headers under clientConfig, while the 404 call below passes a bare
  // url, so both argument shapes are exercised.
  Answer answer = call(main, kLocalPage, "plugin:http|fetch",
                       {{"clientConfig", {{"url", server.url("open/data.json")}, {"headers", {{"Accept", "application/json"}}}}}});
  ASSERT_TRUE(answer.resolved) << answer.value;
  EXPECT_EQ(answer.value["status"], 200);
  EXPECT_EQ(answer.value["body"], R"({"hello":"world"})");
  EXPECT_EQ(answer.value["url"], server.url("open/data.json"));
  bool has_length = false;
  // Either spelling of the header name counts, so the test does not depend on the case the reply
  // uses.
  for (const auto& h : answer.value["headers"]) has_length |= h[0].get<std::string>() == "Content-Length" || h[0] == "content-length";
  EXPECT_TRUE(has_length) << answer.value["headers"];
  const std::string logged = server.requests().back();  // path, Accept, User-Agent
  // A log line such as "/open/data.json\tapplication/json\t<agent>" is cut before its second tab,
  // so the varying User-Agent is ignored.
  EXPECT_EQ(logged.substr(0, logged.find('\t', logged.find('\t') + 1)), "/open/data.json\tapplication/json");

  Answer missing = call(main, kLocalPage, "plugin:http|fetch", {{"url", server.url("open/missing")}});
  // A 404 still resolves: HTTP error statuses arrive as answers, not refusals.
  ASSERT_TRUE(missing.resolved) << missing.value;
  EXPECT_EQ(missing.value["status"], 404);
  EXPECT_EQ(missing.value["statusText"], "Not Found");
}

TEST_F(FetchTest, RedirectsMustStayInTheScopeAndTheReplyNamesTheAddressThatAnswered) {
  server.serve("open/data.json", "{}");
  server.redirect("open/hop", "/open/data.json");
  server.redirect("open/out", "/closed/secret");
  server.serve("closed/secret", "secret");
  MemoryWindow* main = window("main");
  // Cleared so that the final loop sees only this test's requests.
  server.clear_log();

  Answer hop = call(main, kLocalPage, "plugin:http|fetch", {{"url", server.url("open/hop")}});
  ASSERT_TRUE(hop.resolved) << hop.value;
  EXPECT_EQ(hop.value["status"], 200);
  EXPECT_EQ(hop.value["url"], server.url("open/data.json"));

  Answer out = call(main, kLocalPage, "plugin:http|fetch", {{"url", server.url("open/out")}});
  EXPECT_FALSE(out.resolved);
  // The refusal names the redirect target, not the address the page asked for.
  EXPECT_EQ(out.value, "url not allowed on the configured scope: " + server.url("closed/secret"));
  // No request for /closed/ was logged, so the hop was checked before it was followed.
  for (const auto& line : server.requests()) EXPECT_FALSE(line.starts_with("/closed/")) << line;
}

// libcurl reads "https://in-scope\@other/" as user information and host "other"; our parser, which
// checks the scope, reads host "in-scope" and a path. The request must go where the check looked.
TEST_F(FetchTest, BackslashAddressesReachTheHostTheScopeSawOrNothing) {
  const std::string here = "localhost:" + std::to_string(server.port());
  const std::string there = "localhost:" + std::to_string(elsewhere.port());
  // This is the path our parser sees in the backslash address, so a request that goes where the
  // check looked is answered "here".
  server.serve("@" + there + "/open/data.json", "here");
  elsewhere.serve("open/data.json", "elsewhere");
  server.redirect("open/to-backslash", "https://" + here + "\\@" + there + "/open/data.json");
  // The literal holds two backslashes, which we read as a scheme-relative address on the other
  // server, outside the scope.
  server.redirect("open/to-other-host", "\\\\" + there + "/open/data.json");  // scheme-relative for us
  MemoryWindow* main = window("main");
  struct Case {
    std::string url;
    bool resolved;
    std::string value;  // the address that answered, or the refusal
  };
  const Case cases[] = {
      {"https://" + here + "\\@" + there + "/open/data.json", true, "https://" + here + "/@" + there + "/open/data.json"},
      {server.url("open/to-backslash"), true, "https://" + here + "/@" + there + "/open/data.json"},
      {server.url("open/to-other-host"), false,
       "url not allowed on the configured scope: https://" + there + "/open/data.json"},
      {"https://" + there + "\\@" + here + "/open/data.json", false,
       "url not allowed on the configured scope: https://" + there + "/@" + here + "/open/data.json"},
  };
  // The cases are the direct backslash address and the same address reached by redirect, both
  // answered by this server with the "/@" path. They also cover a redirect to the other host,
  // refused, and an address whose host is the other server, refused.
  for (const auto& c : cases) {
    elsewhere.clear_log();
    Answer answer = call(main, kLocalPage, "plugin:http|fetch", {{"url", c.url}});
    EXPECT_EQ(answer.resolved, c.resolved) << c.url << ": " << answer.value;
    if (c.resolved) {
      EXPECT_EQ(answer.value["url"], c.value) << c.url;
      EXPECT_EQ(answer.value["body"], "here") << c.url;
    } else {
      EXPECT_EQ(answer.value, c.value) << c.url;
    }
    // In every case, answered or refused, the other server got nothing.
    EXPECT_TRUE(elsewhere.requests().empty()) << c.url;
  }
}

// A deny entry holds for a path or query longer than its regular expression judges, asked by the page
// or reached by a redirect: such an address is refused and never requested.
TEST_F(FetchTest, DenyEntriesHoldForAddressesTooLongToJudge) {
  // 17408 characters, used both as a path segment and as a query value.
  const std::string long_id(17 * 1024, '7');
  server.serve("open/users/7/profile", "profile");
  server.redirect("open/to-long-delete", "/open/users/" + long_id + "/delete");
  server.redirect("open/to-long-search", "/open/search?q=" + long_id + "&drop=1");
  MemoryWindow* main = window("main");
  server.clear_log();
  struct Case {
    std::string url;
    std::string refused;  // the address named by the refusal; empty: answered
  };
  const Case cases[] = {
      {server.url("open/users/7/profile"), ""},
      {server.url("open/users/7/delete"), server.url("open/users/7/delete")},
      {server.url("open/users/" + long_id + "/delete"), server.url("open/users/" + long_id + "/delete")},
      {server.url("open/search?q=" + long_id + "&drop=1"), server.url("open/search?q=" + long_id + "&drop=1")},
      {server.url("open/to-long-delete"), server.url("open/users/" + long_id + "/delete")},
      {server.url("open/to-long-search"), server.url("open/search?q=" + long_id + "&drop=1")},
  };
  for (const auto& c : cases) {
    // Addresses run to over 17 KiB, so only their first 80 characters label a failure.
    SCOPED_TRACE(c.url.substr(0, 80));
    Answer answer = call(main, kLocalPage, "plugin:http|fetch", {{"url", c.url}});
    if (c.refused.empty()) {
      ASSERT_TRUE(answer.resolved) << answer.value;
      EXPECT_EQ(answer.value["body"], "profile");
      continue;
    }
    // Short or long, asked directly or reached by redirect, a denied address is refused with its
    // own full address in the text.
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, "url not allowed on the configured scope: " + c.refused);
  }
  for (const auto& line : server.requests()) {
    // The allowed profile path does not start with the long id, so only requests to the denied
    // addresses fail here.
    EXPECT_FALSE(line.starts_with("/open/users/" + long_id) || line.starts_with("/open/search")) << line.substr(0, 80);
  }
}

TEST_F(FetchTest, RefusesMalformedRequestsBeforeSendingThem) {
  MemoryWindow* main = window("main");
  server.clear_log();
  struct Case {
    json args;
    const char* text;
  };
  // The cases are a missing url, a header value carrying CRLF and a second header, a method
  // containing spaces and a request line, and a POST with a body.
  const Case cases[] = {
      {json::object(), "fetch needs a url"},
      {{{"url", server.url("open/x")}, {"headers", {{"X-A", "1\r\nX-B: 2"}}}}, "invalid request headers"},
      {{{"url", server.url("open/x")}, {"method", "GET /other HTTP/1.1"}}, "invalid request method"},
      {{{"url", server.url("open/x")}, {"method", "POST"}, {"body", "data"}}, "request bodies are not available on this platform"},
  };
  for (const auto& c : cases) {
    Answer answer = call(main, kLocalPage, "plugin:http|fetch", c.args);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.value, c.text);
  }
  // Every malformed request was refused before anything reached the server.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace halvix::test
