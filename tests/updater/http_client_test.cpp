// The HTTP client against the loopback HTTPS server: bodies, statuses, TLS checks, https only, and
// addresses read by our parser alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/http/http_client.h"
#include "support/test_support.h"

namespace halvix::test {
namespace {

// On a parse failure the test is marked failed and an empty Url is returned, so the caller can run
// on.
url::Url address(std::string_view text) {
  auto parsed = url::parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : url::Url{};
}

// One loopback HTTPS server serves the whole suite. SetUp only checks that it is running, so tests
// that read the request log clear it themselves.
class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FeedServer(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server->running()); }
  static FeedServer* server;
};
FeedServer* HttpClientTest::server = nullptr;

TEST_F(HttpClientTest, ReadsBodyWholeWithStatusAndHeaders) {
  // Each byte is i * 7 truncated to char, which includes zero bytes, so the body has to be kept as
  // binary data, not as a C string.
  std::string body(300000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
  server->serve("blob.bin", body);
  auto client = http::Client::create(server->client_options());
  ASSERT_TRUE(client);
  std::size_t last_received = 0;
  std::optional<std::size_t> announced;
  auto response = client->send({"GET", address(server->url("blob.bin")), {{"Accept", "application/octet-stream"}}},
                               [&](std::size_t received, std::optional<std::size_t> total) {
                                 // received is cumulative and never goes back; total is the length
                                 // announced by the server, if any.
                                 EXPECT_GE(received, last_received);
                                 last_received = received;
                                 announced = total;
                               });
  ASSERT_TRUE(response) << response.error_text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, body);
  EXPECT_EQ(last_received, body.size());
  EXPECT_EQ(announced, body.size());
  // Reserved once from Content-Length: no spare capacity from geometric growth.
  EXPECT_EQ(response->body.capacity(), body.size());
  EXPECT_EQ(response->header("content-length"), std::to_string(body.size()));
  auto log = server->requests();
  ASSERT_FALSE(log.empty());
  // Log lines are tab-separated. This keeps the text up to the second tab, which is the path and
  // the Accept header that was sent.
  EXPECT_EQ(log.back().substr(0, log.back().find('\t', log.back().find('\t') + 1)),
            "/blob.bin\tapplication/octet-stream");
}

// Statuses other than 2xx come back as responses, not errors, and a 204 has an empty body.
TEST_F(HttpClientTest, NonSuccessStatusesAreResponses) {
  server->serve("gone", "nope", 404);
  server->serve("empty", "", 204);
  auto client = http::Client::create(server->client_options());
  ASSERT_TRUE(client);
  auto missing = client->get(server->url("gone"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto empty = client->get(server->url("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->status, 204);
  EXPECT_TRUE(empty->body.empty());
}

TEST_F(HttpClientTest, RefusesUntrustedCertificateAndWrongHostName) {
  server->serve("x", "x");
  auto plain = http::Client::create({});  // the system's CAs only: the test CA is unknown
  ASSERT_TRUE(plain);
  auto untrusted = plain->get(server->url("x"));
  ASSERT_FALSE(untrusted);
  EXPECT_FALSE(untrusted.error_text().empty());

  // The certificate names "localhost" only.
  auto client = http::Client::create(server->client_options());
  ASSERT_TRUE(client);
  // This is the same server, but reached by an IP address the certificate does not name, so the
  // connection is refused.
  auto by_address = client->get("https://127.0.0.1:" + std::to_string(server->port()) + "/x");
  ASSERT_FALSE(by_address);
  EXPECT_FALSE(by_address.error_text().empty());
}

TEST_F(HttpClientTest, RefusesPlainHttpUnlessAllowed) {
  auto client = http::Client::create(server->client_options());
  ASSERT_TRUE(client);
  server->clear_log();
  // The client refuses the http address before any request is sent: the error carries libcurl's
  // "Unsupported protocol" text and the server log stays empty.
  auto refused = client->get("http://localhost:" + std::to_string(server->port()) + "/x");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error_text().find("Unsupported protocol"), std::string::npos) << refused.error_text();
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(HttpClientTest, ConnectionFailureIsATransportError) {
  auto client = http::Client::create(server->client_options());
  ASSERT_TRUE(client);
  // Port 1 on loopback: nothing listens there.
  auto failed = client->get("https://localhost:1/x");
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error_text().empty());
}

TEST_F(HttpClientTest, StalledTransferEndsWithAnError) {
  server->serve("stall.bin", "x");
  // The server is told to stall on this path; the client gives up once nothing arrives for its
  // stall window, and the error names the window's length.
  server->misbehave("stall.bin", "stall");
  auto client = http::Client::create(server->client_options());  // 2-second stall window
  ASSERT_TRUE(client);
  auto stalled = client->get(server->url("stall.bin"));
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error_text(), "the transfer stalled: nothing received for 2 seconds");
}

TEST_F(HttpClientTest, SlowButMovingTransferIsNeverCut) {
  // Ten bytes, one every 0.3 seconds: longer in all than the stall window, never quiet that long.
  server->serve("slow.txt", "0123456789");
  // 10 bytes at 0.3 s each take about 3 s, more than the 2-second window, but no gap reaches 2 s.
  // The window limits silence, not total time.
  server->misbehave("slow.txt", "trickle 10 0.3");
  auto client = http::Client::create(server->client_options());
  ASSERT_TRUE(client);
  auto slow = client->get(server->url("slow.txt"));
  ASSERT_TRUE(slow) << slow.error_text();
  EXPECT_EQ(slow->body, "0123456789");
}

// Three ways past the cap: a body three times its size, a body with no end, and a 2 GiB
// Content-Length. Each fails with the same text, and progress never reports more than 1048576
// bytes.
TEST_F(HttpClientTest, BodiesOverTheCapFailWithoutGrowingPastIt) {
  constexpr std::size_t kCap = 1 << 20;
  server->serve("big.bin", std::string(3 * kCap, 'b'));
  server->serve("endless.bin", "x");
  server->misbehave("endless.bin", "endless");
  server->serve("announced.bin", "x");
  server->misbehave("announced.bin", "length 2147483648");  // 2 GiB announced
  auto options = server->client_options();
  options.max_body_bytes = kCap;
  auto client = http::Client::create(options);
  ASSERT_TRUE(client);
  for (const char* path : {"big.bin", "endless.bin", "announced.bin"}) {
    std::size_t most = 0;
    auto response = client->send({"GET", address(server->url(path)), {}},
                                 [&](std::size_t received, std::optional<std::size_t>) { most = std::max(most, received); });
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error_text(), "the response body is larger than the limit of 1048576 bytes") << path;
    EXPECT_LE(most, kCap) << path;
  }
}

// redirect_check sees each target before it is requested. A refusal returns the check's own error
// and the target is never requested, and the loop to itself ends at libcurl's limit of 10
// redirects.
TEST_F(HttpClientTest, RedirectsAreFollowedAndEachTargetIsAskedFirst) {
  server->serve("final.txt", "here");
  server->redirect("first", "/second", 301);
  server->redirect("second", "final.txt", 307);  // relative to /second
  server->redirect("elsewhere", "/secret", 302);
  server->serve("secret", "not for you");
  server->redirect("loop", "/loop", 302);

  auto options = server->client_options();
  std::vector<std::string> asked;
  options.redirect_check = [&](const url::Url& next) -> Result<void> {
    asked.push_back(next.href());
    if (next.href().ends_with("/secret")) return make_error("not allowed: " + next.href());
    return ok();
  };
  auto client = http::Client::create(options);
  ASSERT_TRUE(client);
  server->clear_log();
  auto followed = client->get(server->url("first"));
  ASSERT_TRUE(followed) << followed.error_text();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "here");
  EXPECT_EQ(followed->url, server->url("final.txt"));
  // The starting address is not checked, only the two hops. The 307's relative "final.txt"
  // resolves against /second to /final.txt.
  EXPECT_EQ(asked, (std::vector<std::string>{server->url("second"), server->url("final.txt")}));

  auto refused = client->get(server->url("elsewhere"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error_text(), "not allowed: " + server->url("secret"));
  // The log holds no /secret request, so the check ran before any request to that target.
  for (const auto& line : server->requests()) EXPECT_FALSE(line.starts_with("/secret")) << line;

  auto looping = client->get(server->url("loop"));
  ASSERT_FALSE(looping);
  EXPECT_NE(looping.error_text().find("Maximum (10) redirects followed"), std::string::npos) << looping.error_text();
}

// body_wanted lets only 200 bodies be read. The redirect's 3 MiB body and the 404s' large or
// endless bodies are neither kept nor counted toward the cap, so every request succeeds.
TEST_F(HttpClientTest, OnlyTheBodyOfTheAnswerThatIsUsedIsReadCountedAndCapped) {
  constexpr std::size_t kCap = 1 << 20;
  const std::string final_body(300000, 'f');
  server->serve("kept.bin", final_body);
  server->redirect("hop", "/kept.bin", 302, std::string(3 * kCap, 'r'));  // a redirect body over the cap
  server->serve("refused.bin", std::string(3 * kCap, 'n'), 404);
  server->serve("refused-endless", "x", 404);
  server->misbehave("refused-endless", "endless");
  auto options = server->client_options();
  options.max_body_bytes = kCap;
  options.body_wanted = [](int status) { return status == 200; };
  auto client = http::Client::create(options);
  ASSERT_TRUE(client);
  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"hop", 200, final_body},
      {"refused.bin", 404, ""},
      {"refused-endless", 404, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> reports;
    auto response = client->send({"GET", address(server->url(c.path)), {}},
                                 [&](std::size_t received, std::optional<std::size_t>) { reports.push_back(received); });
    ASSERT_TRUE(response) << c.path << ": " << response.error_text();
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->body, c.body) << c.path;
    // Progress is the used body's alone: it never goes back and ends at that body's size.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end())) << c.path;
    // A refused status reports no progress or ends at 0, matching its empty body; the hop case
    // ends at 300000.
    EXPECT_EQ(reports.empty() ? 0 : reports.back(), c.body.size()) << c.path;
  }
}

// Addresses that libcurl's own parser reads with another host than ours: a backslash ends the authority for
// us (a path follows), while libcurl takes what comes before "@" as user information.
TEST_F(HttpClientTest, RequestsGoToTheHostOurParserReadsRedirectsIncluded) {
  FeedServer elsewhere(server);
  ASSERT_TRUE(elsewhere.running());
  const std::string here = "localhost:" + std::to_string(server->port());
  const std::string there = "localhost:" + std::to_string(elsewhere.port());
  // Our parser reads this redirect target as host `here` with path "/@there/b".
  server->redirect("to-backslash", "https://" + here + "\\@" + there + "/b");
  // "\\\\" in C++ source is two backslashes, which our parser reads like "//": a scheme-relative
  // address naming host `there` with path /c.
  server->redirect("to-backslash-relative", "\\\\" + there + "/c");  // scheme-relative for us
  elsewhere.serve("b", "elsewhere");
  elsewhere.serve("c", "reached as our parser reads it");
  // The first server answers "here" on the path our parser takes from the backslash address.
  server->serve("@" + there + "/b", "here");
  auto options = server->client_options();
  std::vector<std::string> asked;
  options.redirect_check = [&](const url::Url& next) -> Result<void> {
    asked.push_back(next.href());
    return ok();
  };
  auto client = http::Client::create(options);
  ASSERT_TRUE(client);
  struct Case {
    std::string from;
    std::string answered_by;  // the address that answered, as our parser serializes it
    std::string body;
    std::vector<std::string> asked;
  };
  // The direct address reaches `here` with a path starting "/@". With a port after `here`'s port
  // the request fails and no redirect is checked. The last two cases reach the same hosts through
  // redirects, and the check sees each target as our parser serializes it.
  const Case cases[] = {
      {"https://" + here + "\\@" + there + "/b", "https://" + here + "/@" + there + "/b", "here", {}},
      {"https://" + here + ":443\\@" + there + "/b", "", "", {}},  // a second port: no address for us
      {server->url("to-backslash"), "https://" + here + "/@" + there + "/b", "here", {"https://" + here + "/@" + there + "/b"}},
      {server->url("to-backslash-relative"), "https://" + there + "/c", "reached as our parser reads it",
       {"https://" + there + "/c"}},
  };
  for (const auto& c : cases) {
    elsewhere.clear_log();
    asked.clear();
    auto response = client->get(c.from);
    if (c.answered_by.empty()) {
      EXPECT_FALSE(response) << c.from;
    } else {
      ASSERT_TRUE(response) << c.from << ": " << response.error_text();
      EXPECT_EQ(response->url, c.answered_by) << c.from;
      EXPECT_EQ(response->body, c.body) << c.from;
    }
    EXPECT_EQ(asked, c.asked) << c.from;
    // The other server sees a request only where our parser names it.
    const bool there_is_ours = c.answered_by.starts_with("https://" + there);
    EXPECT_EQ(elsewhere.requests().size(), there_is_ours ? 1u : 0u) << c.from;
  }
}

TEST(ReasonPhrase, StandardPhrases) {
  EXPECT_EQ(http::reason_phrase(404), "Not Found");
  EXPECT_EQ(http::reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(http::reason_phrase(204), "No Content");
  // 299 has no standard phrase, so an empty string comes back.
  EXPECT_EQ(http::reason_phrase(299), "");
}

}  // namespace
}  // namespace halvix::test
