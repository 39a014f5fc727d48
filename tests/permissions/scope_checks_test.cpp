// fetch and open_url scopes as a local page in window "main" meets them, through the access check.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builtin_tables.h"
#include "platform/permissions/access_check.h"
#include "platform/permissions/scope_checks.h"
#include "platform/permissions/url_pattern_regexp.h"

namespace halvix::permissions {
namespace {

const CallerAddress kLocal{"halvix://localhost/index.html", "halvix", "localhost", std::nullopt};

// Runs the access check for one command from "main"; on refusal it records a failure and returns
// no grants, so the size assertions that follow fail instead of the test crashing.
std::vector<const CommandGrant*> admitted_grants(const char* command) {
  auto decision = check_access(tables(), AccessRequest{"k", "k", command, "main", "main", kLocal});
  auto* admitted = std::get_if<Admitted>(&decision);
  EXPECT_NE(admitted, nullptr) << command;
  return admitted ? admitted->grants : std::vector<const CommandGrant*>{};
}

TEST(FetchScope, AdmitsTheSixHostsOverHttpsOnly) {
  auto grants = admitted_grants("plugin:http|fetch");
  ASSERT_EQ(grants.size(), 2u);
  // Admitted: the host is compared without case, user info is ignored, and any path, query or
  // fragment is allowed after an admitted host.
  for (const char* address :
       {"https://app.tavrinplanner.com/", "https://app.pelloranhq.cloud/api/v1/items?limit=5#top",
        "https://qxvmtrwplkzsjdhbnfgc.supabase.co/rest/v1/rpc", "https://hjwkebtlrpmanvqcsyxd.supabase.co",
        "https://app.brisovalstudio.cloud/a/b/c?x=1", "https://app.kestrovaplanner.cloud/#frag",
        "https://APP.TAVRINPLANNER.COM/x", "https://user@app.pelloranhq.cloud/"}) {
    auto r = check_fetch_scope(tables(), grants, address);
    EXPECT_TRUE(r.ok()) << address << ": " << (r.ok() ? "" : r.error_text());
  }
  struct Refusal {
    const char* address;
    const char* shown;
  };
  // Refused: another host, plain http, an explicit port, a subdomain, a host that only begins with
  // an admitted one, and a wss scheme; the message repeats the address.
  for (const auto& [address, shown] : std::vector<Refusal>{
           {"https://app.halvix.cloud/api", "https://app.halvix.cloud/api"},
           {"http://app.tavrinplanner.com/", "http://app.tavrinplanner.com/"},
           {"https://app.tavrinplanner.com:8443/", "https://app.tavrinplanner.com:8443/"},
           {"https://evil.app.tavrinplanner.com/", "https://evil.app.tavrinplanner.com/"},
           {"https://app.tavrinplanner.com.evil.test/", "https://app.tavrinplanner.com.evil.test/"},
           {"wss://app.brisovalstudio.cloud/", "wss://app.brisovalstudio.cloud/"},
       }) {
    auto r = check_fetch_scope(tables(), grants, address);
    ASSERT_FALSE(r.ok()) << address;
    EXPECT_EQ(r.error_text(), std::string("url not allowed on the configured scope: ") + shown);
  }
  // A string that is not an address is refused too.
  EXPECT_FALSE(check_fetch_scope(tables(), grants, "not a url").ok());
}

// One grant alone carries one record: scope 1 does not reach the hosts of scope 7.
TEST(FetchScope, EachGrantContributesItsOwnRecord) {
  auto grants = admitted_grants("plugin:http|fetch");
  ASSERT_EQ(grants.size(), 2u);
  std::vector<const CommandGrant*> first{grants[0]};
  EXPECT_TRUE(check_fetch_scope(tables(), first, "https://app.tavrinplanner.com/").ok());
  EXPECT_FALSE(check_fetch_scope(tables(), first, "https://app.kestrovaplanner.cloud/").ok());
  // With no grants, no address is admitted.
  EXPECT_FALSE(check_fetch_scope(tables(), {}, "https://app.tavrinplanner.com/").ok());
}

// Reads a shipped configuration file whole, as bytes, from the source tree.
std::string read_config(const char* name) {
  std::ifstream in(std::string(HALVIX_SOURCE_DIR) + "/config/permissions/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The built-in tables with the second fetch scope replaced: two hosts, and deny entries on one of them
// whose path and query only a regular expression can judge.
std::shared_ptr<const AccessTables> tables_with_deny_entries() {
  auto scopes = nlohmann::json::parse(read_config("scopes.json"));
  // The allow list "http-b" now holds two hosts, each followed by any path.
  scopes["lists"]["http-b"] = {"https://api.example.com/*", "https://cdn.example.com/*"};
  // Both deny patterns name only api.example.com, so cdn.example.com stays free of them.
  scopes["lists"]["http-b-deny"] = {"https://api.example.com/users/*/delete",
                                    "https://api.example.com/search?q=*&drop=*"};
  for (auto& record : scopes["records"]) {
    // Every record that uses "http-b" as its allow list also gets the deny list.
    if (record["allow"] == "http-b") record["deny"] = "http-b-deny";
  }
  // Rebuilds the tables from the three config texts, with only scopes.json edited in memory.
  auto built = build_access_tables_from(read_config("catalogues.json"), read_config("grants.json"), scopes.dump());
  EXPECT_TRUE(built.ok()) << (built.ok() ? "" : built.error_text());
  // On failure it returns empty default tables, so the failed EXPECT is reported and the test goes
  // on.
  return built.ok() ? *built : std::make_shared<const AccessTables>();
}

// A deny entry applies to a value too long for its regular expression to judge, so a long path or
// query cannot step past it; an allow entry never admits such a value. A deny entry whose host
// rules the address out still does not apply.
TEST(FetchScope, DenyEntriesHoldForValuesTooLongToJudge) {
  const auto denying = tables_with_deny_entries();
  auto decision = check_access(*denying, AccessRequest{"k", "k", "plugin:http|fetch", "main", "main", kLocal});
  auto* admitted = std::get_if<Admitted>(&decision);
  ASSERT_NE(admitted, nullptr);
  // One byte past the longest value a regular expression will read.
  const std::string past_bound(urlpattern::kMaxRegexpInputLength + 1, 'a');
  struct Case {
    std::string address;
    bool allowed;
  };
  // Two rows traced: "/users/<long>/profile" is refused because the delete pattern cannot be
  // judged on it, while "/other?q=<long>" is admitted because the literal "/search" path already
  // rules that deny pattern out.
  const std::vector<Case> cases = {
      {"https://api.example.com/users/42/delete", false},
      {"https://api.example.com/users/" + past_bound + "/delete", false},
      {"https://api.example.com/users/42/profile", true},
      // Too long to tell from a delete: refused all the same.
      {"https://api.example.com/users/" + past_bound + "/profile", false},
      {"https://api.example.com/search?q=1&drop=1", false},
      {"https://api.example.com/search?q=" + past_bound + "&drop=1", false},
      {"https://api.example.com/search?q=1", true},
      {"https://api.example.com/other?q=" + past_bound + "&drop=1", true},
      {"https://cdn.example.com/users/" + past_bound + "/delete", true},
      {"https://cdn.example.com/search?q=" + past_bound + "&drop=1", true},
  };
  for (const auto& c : cases) {
    // Trims the traced address to 60 bytes and adds its length, keeping failure output short.
    SCOPED_TRACE(c.address.substr(0, 60) + " (" + std::to_string(c.address.size()) + " bytes)");
    auto r = check_fetch_scope(*denying, admitted->grants, c.address);
    EXPECT_EQ(r.ok(), c.allowed);
    if (!r.ok()) {
      // The refusal text repeats the whole address, long ones included.
      EXPECT_EQ(r.error_text(), "url not allowed on the configured scope: " + c.address);
    }
  }

  // Allow entries stay strict: a value too long for an allowed pattern's regular expression is no match.
  auto scopes = nlohmann::json::parse(read_config("scopes.json"));
  scopes["lists"]["http-b"] = {"https://files.example.com/:name.txt"};
  auto narrow = build_access_tables_from(read_config("catalogues.json"), read_config("grants.json"), scopes.dump());
  ASSERT_TRUE(narrow.ok()) << narrow.error_text();
  EXPECT_TRUE(check_fetch_scope(**narrow, admitted->grants, "https://files.example.com/a.txt").ok());
  // The long name is past the bound, so the allow pattern does not match and nothing else admits
  // the address.
  EXPECT_FALSE(check_fetch_scope(**narrow, admitted->grants, "https://files.example.com/" + past_bound + ".txt").ok());
}

TEST(OpenUrlScope, HttpsAndMailtoOnlyWithoutAnApplication) {
  auto grants = admitted_grants("plugin:opener|open_url");
  ASSERT_EQ(grants.size(), 1u);
  for (const char* address : {"https://example.com/", "https://", "mailto:someone@example.com", "mailto:"}) {
    auto r = check_open_url_scope(tables(), grants, address, std::nullopt);
    EXPECT_TRUE(r.ok()) << address << ": " << (r.ok() ? "" : r.error_text());
  }
  struct Refusal {
    const char* address;
    std::optional<std::string_view> with;
    const char* text;
  };
  // Refused: http and tel, an upper-case scheme, file, and an https address asked to open with a
  // named application, whose message gains " with " and the name.
  const Refusal refusals[] = {
      {"http://example.com/", std::nullopt, "Not allowed to open url http://example.com/"},
      {"tel:+15551234", std::nullopt, "Not allowed to open url tel:+15551234"},
      {"HTTPS://example.com/", std::nullopt, "Not allowed to open url HTTPS://example.com/"},
      {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
      {"https://example.com/", "firefox", "Not allowed to open url https://example.com/ with firefox"},
  };
  for (const auto& r : refusals) {
    auto result = check_open_url_scope(tables(), grants, r.address, r.with);
    ASSERT_FALSE(result.ok()) << r.address;
    EXPECT_EQ(result.error_text(), r.text);
  }
}

TEST(HttpScopePattern, EmptyPathQueryAndFragmentStandForAnything) {
  auto bare = http_scope_pattern("https://example.com");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(bare->pathname, "*");
  EXPECT_EQ(bare->search, "*");
  EXPECT_EQ(bare->hash, "*");
  // A lone "/" path also becomes "*", not a literal root.
  auto slash = http_scope_pattern("https://example.com/");
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(slash->pathname, "*");
  // The escaped "?" ends the path, so the path keeps its "*" and the search becomes "v=1".
  auto narrow = http_scope_pattern(R"(https://example.com/api/*\?v=1)");
  ASSERT_TRUE(narrow.ok());
  EXPECT_EQ(narrow->pathname, "/api/*");
  EXPECT_EQ(narrow->search, "v=1");
}

}  // namespace
}  // namespace halvix::permissions
