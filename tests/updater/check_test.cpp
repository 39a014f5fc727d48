// The feed request loop over several endpoints: remembered errors, 204, statuses, placeholders; and
// the package download's progress and addresses.
#include <gtest/gtest.h>

#include "platform/updater/updater.h"
#include "support/test_support.h"

namespace halvix::test {
namespace {

// Tests in this fixture read the shared server's request log, so SetUp clears it before each test;
// the server itself is created once for the suite and deleted after the last test.
class CheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FeedServer(); }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override {
    ASSERT_TRUE(server->running());
    server->clear_log();
  }

  // Builds an updater whose endpoints are tried in the order given, with current version 1.0.1 and
  // an executable path inside a macOS app bundle. It swaps in the test server's HTTP options so
  // the test CA is used, and returns the raw check result: an error, no update, or the update
  // found.
  Result<std::optional<updater::AvailableUpdate>> check(const std::vector<std::string>& endpoints) {
    nlohmann::json settings = {{"endpoints", endpoints}, {"pubkey", "unused"}};
    auto builder = updater::configure_updater(settings, *parse_semver("1.0.1"), "/Applications/Halvix.app/Contents/MacOS/halvix");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_TRUE(builder);
    builder->http = server->client_options();
    auto built = updater::build_updater(std::move(*builder));
    EXPECT_TRUE(built) << (built ? "" : built.error_text());
    return updater::check_for_update(*built);
  }
  // A single-shape feed body with the given version and a fixed package address and signature.
  static std::string feed(const std::string& version) {
    return nlohmann::json{{"version", version}, {"url", "https://localhost/p.tar.gz"}, {"signature", "c2ln"}}.dump();
  }
  static inline FeedServer* server = nullptr;
  // Nothing listens on port 1 on loopback, so this endpoint always fails with a transport error.
  const std::string unreachable = "https://localhost:1/latest.json";
};

// The endpoints fail in turn with a transport error, a 404 and an unparsable body, and then the
// fourth succeeds. The loop moves past every failure and returns the first valid feed.
TEST_F(CheckTest, LaterAddressesAreTriedAndTheLastTransportErrorIsKept) {
  server->serve("good.json", feed("2.0.3"));
  server->serve("missing.json", "", 404);
  server->serve("broken.json", "{not json");

  auto found = check({unreachable, server->url("missing.json"), server->url("broken.json"), server->url("good.json")});
  ASSERT_TRUE(found) << found.error_text();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "2.0.3");
  EXPECT_EQ((*found)->download_url.href(), "https://localhost/p.tar.gz");
  // current_version echoes the version passed to configure_updater, not anything read from the
  // feed.
  EXPECT_EQ((*found)->current_version, "1.0.1");

  // A transport error is kept over a later 404; a broken document over a later 404 too.
  auto transport = check({unreachable, server->url("missing.json")});
  ASSERT_FALSE(transport);
  EXPECT_NE(transport.error_text(), "Could not fetch a valid release JSON from the remote");
  auto broken = check({server->url("broken.json"), server->url("missing.json")});
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error_text(), "Could not fetch a valid release JSON from the remote");
  // A lone 404 leaves no remembered error, so the generic text is what comes back.
  auto none = check({server->url("missing.json")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error_text(), "Could not fetch a valid release JSON from the remote");
}

// A 204 means no update and stops the loop. The good endpoint after it is never asked, so the log
// holds one request.
TEST_F(CheckTest, NoContentEndsTheLoopAtOnce) {
  server->serve("none.json", "", 204);
  server->serve("good.json", feed("2.0.3"));
  auto found = check({server->url("none.json"), server->url("good.json")});
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_EQ(server->requests().size(), 1u);
}

// The endpoint's placeholders are filled before the request is sent. The served path hardcodes
// "linux" and "app" next to the machine name, so the request succeeds only if the expansion
// produced exactly that path.
TEST_F(CheckTest, PlaceholdersAreFilledOnTheWireWithThisSystemAndProcessor) {
  const std::string path = "linux/" + machine_name() + "/app/1.0.1.json";
  server->serve(path, feed("1.0.0"));
  auto found = check({server->url("{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}.json")});
  ASSERT_TRUE(found) << found.error_text();
  EXPECT_FALSE(*found);  // 1.0.0 is older
  ASSERT_EQ(server->requests().size(), 1u);
  // Each log line starts with the request path followed by a tab, so this checks that the exact
  // expanded path reached the server.
  EXPECT_TRUE(server->requests()[0].starts_with("/" + path + "\t")) << server->requests()[0];
}

// Downloads the package through two addresses. One is a 302 hop whose own body is larger than the
// package. The other is a backslash address that libcurl alone would send to the second server.
// Progress must count only the package bytes, and the second server must receive nothing.
TEST_F(CheckTest, DownloadProgressCountsThePackageAloneAndTheFeedAddressIsOurs) {
  TempDir keys;
  const MinisignKey key = make_minisign_key(keys.path(), "update");
  const std::string package = make_bundle_package("2.0.3");
  write_file(keys.path() / "pkg.tar.gz", package);
  const std::string signature = sign_file(key, keys.path() / "pkg.tar.gz");
  server->serve("pkg.tar.gz", package);
  // 2 << 20 is 2097152 bytes of redirect body; if it were counted, a chunk or the sum would exceed
  // package.size().
  server->redirect("hop.tar.gz", "/pkg.tar.gz", 302, std::string(2 << 20, 'r'));  // a body larger than the package
  FeedServer elsewhere(server);
  ASSERT_TRUE(elsewhere.running());
  elsewhere.serve("pkg.tar.gz", package);
  const std::string here = "localhost:" + std::to_string(server->port());
  const std::string there = "localhost:" + std::to_string(elsewhere.port());
  server->serve("@" + there + "/pkg.tar.gz", package);
  // Feed entry addresses come from a server: one that libcurl would read as host `there`.
  for (const std::string& package_url : {server->url("hop.tar.gz"), "https://" + here + "\\@" + there + "/pkg.tar.gz"}) {
    server->serve("feed.json", nlohmann::json{{"version", "2.0.3"}, {"url", package_url}, {"signature", signature}}.dump());
    auto found = check({server->url("feed.json")});
    ASSERT_TRUE(found && *found) << package_url;
    updater::AvailableUpdate update = **found;
    // The check ran with the pubkey "unused", so the key that signed the package is set on the
    // update before downloading.
    update.pubkey = key.pubkey_base64;
    std::size_t sum = 0;
    bool finished = false;
    auto bytes = updater::download_update(
        update,
        [&](std::size_t chunk, std::optional<std::size_t> total) {
          EXPECT_LE(chunk, package.size()) << package_url;  // a wrapped count is near 2^64
          // The announced total must be the package's length, not the length of the redirect's
          // larger body.
          EXPECT_EQ(total, package.size()) << package_url;
          sum += chunk;
        },
        [&] { finished = true; });
    ASSERT_TRUE(bytes) << package_url << ": " << bytes.error_text();
    EXPECT_EQ(*bytes, package) << package_url;
    EXPECT_EQ(sum, package.size()) << package_url;
    EXPECT_TRUE(finished) << package_url;
    // No request reached the second server, so neither address was sent to the host libcurl would
    // have read.
    EXPECT_TRUE(elsewhere.requests().empty()) << package_url;
  }
}

// configure_updater accepts an empty endpoint list, but build_updater rejects it.
// set_update_endpoints refuses an http address and accepts https, after which building succeeds.
TEST(BuildUpdater, EndpointRules) {
  auto builder = updater::configure_updater({{"endpoints", nlohmann::json::array()}}, *parse_semver("1.0.1"),
                                            "/A.app/Contents/MacOS/a");
  ASSERT_TRUE(builder);
  auto empty = updater::build_updater(*builder);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error_text(), "Updater does not have any endpoints set.");
  auto http = updater::set_update_endpoints(*builder, {*url::parse_url("http://h.example/feed.json")});
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error_text(), "The configured updater endpoint must use a secure protocol like `https`.");
  ASSERT_TRUE(updater::set_update_endpoints(*builder, {*url::parse_url("https://h.example/feed.json")}));
  EXPECT_TRUE(updater::build_updater(*builder));
}

}  // namespace
}  // namespace halvix::test
