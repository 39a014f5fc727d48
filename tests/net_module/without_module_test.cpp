// A program that loads the network module, run where the module is missing: every caller gets the
// loader's text through its own error path, and nothing crashes or waits.
#include <gtest/gtest.h>

#include <filesystem>

#include "bridge_fixture.h"
#include "platform/net_module/net_module_loader.h"
#include "platform/permissions/access_tables.h"
#include "platform/updater/install.h"
#include "platform/updater/updater.h"
#include "support/test_support.h"

namespace halvix::test {
namespace {

// The text every caller must report when the module beside the running executable is absent. The
// path appears twice because the loader's reason repeats it after the prefix.
std::string expected_text() {
  // On Linux /proc/self/exe links to the running binary, so this is the test binary's own folder.
  const auto module = fs::read_symlink("/proc/self/exe").parent_path() / "halvix-net.so";
  return "Failed to load the network module " + module.string() + ": " + module.string() +
         ": cannot open shared object file: No such file or directory";
}

TEST(WithoutNetModule, TheModuleIsLookedForBesideTheExecutable) {
  auto path = net::net_module_path();
  ASSERT_TRUE(path) << path.error_text();
  EXPECT_EQ(*path, fs::read_symlink("/proc/self/exe").parent_path() / "halvix-net.so");
  // States this program's precondition: if the module were present, the loads would succeed and
  // every error check in this file would fail.
  EXPECT_FALSE(fs::exists(*path)) << "this test must run where the module is not";
}

// Client creation, signature checking and unpacking each need the module, and each must hand back
// the loader's text unchanged.
TEST(WithoutNetModule, EveryEntryFailsWithTheLoadersTextEachTime) {
  TempDir dir;
  updater::MinisignPublicKey key;
  updater::MinisignSignature signature;
  signature.algorithm = updater::kPrehashedAlgorithm;
  const std::string bytes = "package";
  for (int attempt = 0; attempt < 2; ++attempt) {  // a failed load is tried again, and fails again
    // The failure comes at creation, before any request is made.
    auto client = http::Client::create({});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error_text(), expected_text());
    // A default key and signature are enough: the expected error is the load failure, so loading
    // must come before any look at the inputs.
    auto verified = updater::verify_minisign(key, signature, updater::as_bytes(bytes));
    ASSERT_FALSE(verified);
    EXPECT_EQ(verified.error_text(), expected_text());
    auto unpacked = updater::unpack_tar_gz(updater::as_bytes(bytes), dir.path());
    ASSERT_FALSE(unpacked);
    EXPECT_EQ(unpacked.error_text(), expected_text());
  }
}

TEST(WithoutNetModule, TheUpdateCheckAndTheInstallFailWithIt) {
  // Port 1 on localhost is never reached. The check must stop at loading the module, so the
  // expected text is the loader's and not a connection error.
  nlohmann::json settings = {{"endpoints", {"https://localhost:1/latest.json"}}, {"pubkey", "unused"}};
  // Configuring and building the updater must succeed without the module; only the check itself
  // needs it.
  auto builder = updater::configure_updater(settings, *parse_semver("1.0.1"), "/Applications/Halvix.app/Contents/MacOS/halvix");
  ASSERT_TRUE(builder) << builder.error_text();
  auto built = updater::build_updater(std::move(*builder));
  ASSERT_TRUE(built) << built.error_text();
  auto checked = updater::check_for_update(*built);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error_text(), expected_text());

  // The install verifies the bytes first; the installed bundle stays as it is.
  TempDir dir;
  updater::AvailableUpdate update;
  update.version = "2.0.3";
  // The installed bundle holds version 1.0.1 and is read back at the end to show it was not
  // replaced.
  update.executable_path = make_installed_bundle(dir.path(), "1.0.1");
  update.extract_path = dir.path() / "Halvix.app";
  auto key = make_minisign_key(dir.path(), "update");
  const std::string package = make_bundle_package("2.0.3");
  write_file(dir.path() / "package.tar.gz", package);
  // The signature is made over the real package, so the install can fail only because the module
  // is missing, not because of a bad signature.
  update.signature = sign_file(key, dir.path() / "package.tar.gz");
  update.pubkey = key.pubkey_base64;
  auto installed = updater::install_update(update, updater::as_bytes(package));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error_text(), expected_text());
  // Still the old version: the install stopped at verification and never touched the bundle.
  EXPECT_EQ(read_file(update.executable_path), "1.0.1");
}

class WithoutNetModuleFetch : public BridgeFixture {};

// A fetch from a page goes through the bridge and must come back rejected with the loader's text.
TEST_F(WithoutNetModuleFetch, ThePageFetchRejectsWithIt) {
  const std::string folder = std::string(HALVIX_SOURCE_DIR) + "/config/permissions/";
  nlohmann::json scopes = nlohmann::json::parse(read_file(folder + "scopes.json"));
  // Puts the target URL into list http-b so the access check admits the fetch. That leaves the
  // module load as the only source of the rejection.
  scopes["lists"]["http-b"] = nlohmann::json::array({"https://localhost:1/open/*"});
  auto tables = permissions::build_access_tables_from(read_file(folder + "catalogues.json"),
                                                      read_file(folder + "grants.json"), scopes.dump());
  ASSERT_TRUE(tables) << tables.error_text();
  // The edited tables are placed into the context before the bridge starts handling calls.
  start([&](BuiltInContext& context) { context.access = *tables; });
  Answer answer = call(window("main"), kLocalPage, "plugin:http|fetch", {{"url", "https://localhost:1/open/x"}});
  // Unresolved means the page's call was rejected, with the text carried as the answer's value.
  EXPECT_FALSE(answer.resolved);
  EXPECT_EQ(answer.value, expected_text());
}

}  // namespace
}  // namespace halvix::test
