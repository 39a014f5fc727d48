// The install step on a real bundle layout: swap, restore on a failed move, unsafe archives.
#include <gtest/gtest.h>

#include "platform/updater/install.h"
#include "support/test_support.h"

namespace halvix::test {
namespace {

using updater::as_bytes;

class InstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys = new TempDir();
    key = new MinisignKey(make_minisign_key(keys->path(), "update"));
  }
  static void TearDownTestSuite() {
    delete key;
    delete keys;
  }
  void SetUp() override {
    exe = make_installed_bundle(dir.path(), "1.0.1");
    bundle = dir.path() / "Halvix.app";
  }
  // An update record as the check yields it, with the package signed by the test key.
  updater::AvailableUpdate signed_update(const std::string& package, const std::string& version = "2.0.3") {
    const fs::path file = keys->path() / "package.tar.gz";
    write_file(file, package);
    updater::AvailableUpdate update;
    update.version = version;
    update.signature = sign_file(*key, file);
    update.pubkey = key->pubkey_base64;
    update.extract_path = bundle;
    return update;
  }
  // The folder holds only the bundle: no work folder left behind.
  void expect_only_bundle() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Halvix.app"});
  }

  static TempDir* keys;
  static MinisignKey* key;
  TempDir dir;
  fs::path exe;
  fs::path bundle;
};
TempDir* InstallTest::keys = nullptr;
MinisignKey* InstallTest::key = nullptr;

TEST_F(InstallTest, ReplacesTheBundleAndTouchesIt) {
  const std::string package = make_bundle_package("2.0.3");
  auto update = signed_update(package);
  fs::last_write_time(bundle, fs::file_time_type::clock::now() - std::chrono::hours(48));
  const auto before = fs::last_write_time(bundle);
  auto result = updater::install_update(update, as_bytes(package));
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_EQ(read_file(exe), "2.0.3");
  EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "<plist>2.0.3</plist>");
  EXPECT_TRUE(fs::is_symlink(bundle / "Contents" / "Current"));
  EXPECT_GT(fs::last_write_time(bundle), before);  // touched after the move
  expect_only_bundle();
}

TEST_F(InstallTest, TakesTheBundleWhateverItsNameInThePackage) {
  const std::string package = make_bundle_package("2.0.4", "Halvix 2.app");
  auto result = updater::install_update(signed_update(package, "2.0.4"), as_bytes(package));
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_EQ(read_file(exe), "2.0.4");
  expect_only_bundle();
}

TEST_F(InstallTest, VerifiesTheBytesAgain) {
  const std::string package = make_bundle_package("2.0.3");
  auto update = signed_update(package);
  std::string tampered = package;
  tampered[tampered.size() - 10] ^= 0x20;
  auto result = updater::install_update(update, as_bytes(tampered));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_text(), "The signature verification failed");
  EXPECT_EQ(read_file(exe), "1.0.1");
  expect_only_bundle();
}

TEST_F(InstallTest, FailedMoveRestoresTheOldBundle) {
  const std::string package = make_bundle_package("2.0.3");
  auto update = signed_update(package);
  int calls = 0;
  updater::InstallOptions options;
  options.rename = [&](const fs::path& from, const fs::path& to) {
    ++calls;
    if (calls == 2) return EXDEV;  // the new bundle cannot be moved in
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  auto result = updater::install_update(update, as_bytes(package), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_text(), "Failed to move the new app into place");
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(read_file(exe), "1.0.1");
  expect_only_bundle();
}

TEST_F(InstallTest, FailedRestoreNamesWhereTheOldBundleWasLeft) {
  const std::string package = make_bundle_package("2.0.3");
  auto update = signed_update(package);
  int calls = 0;
  updater::InstallOptions options;
  options.rename = [&](const fs::path& from, const fs::path& to) {
    if (++calls >= 2) return EIO;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  auto result = updater::install_update(update, as_bytes(package), options);
  ASSERT_FALSE(result);
  const std::string prefix = "failed to install the update and to restore the previous app, which was left at ";
  ASSERT_TRUE(result.error_text().starts_with(prefix)) << result.error_text();
  const fs::path left_at = result.error_text().substr(prefix.size());
  EXPECT_EQ(read_file(left_at / "Contents" / "MacOS" / "halvix"), "1.0.1");  // nothing was deleted
}

TEST_F(InstallTest, UnsafeArchivesAreRefusedAndNothingIsInstalled) {
  using E = TarEntry;
  const std::string outside = (dir.path() / "escaped").string();
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
  };
  const std::vector<Case> cases = {
      {"absolute path", {{E::Dir, "Halvix.app", {}}, {E::File, outside, "x"}}},
      {"dot-dot component", {{E::Dir, "Halvix.app", {}}, {E::File, "Halvix.app/../../escaped", "x"}}},
      {"absolute symlink", {{E::Dir, "Halvix.app", {}}, {E::Symlink, "Halvix.app/link", "/etc"}}},
      {"symlink climbing out", {{E::Dir, "Halvix.app", {}}, {E::Symlink, "Halvix.app/link", "../../escaped"}}},
      {"symlink to the bundle's parent", {{E::Dir, "Halvix.app", {}}, {E::Symlink, "Halvix.app/up", ".."}}},
      {"hard link out", {{E::Dir, "Halvix.app", {}}, {E::Hardlink, "Halvix.app/link", "../escaped"}}},
      {"hard link absolute", {{E::Dir, "Halvix.app", {}}, {E::Hardlink, "Halvix.app/link", "/etc/passwd"}}},
      {"write through a symlink",
       {{E::Dir, "Halvix.app", {}}, {E::Symlink, "Halvix.app/c", "."}, {E::Symlink, "Halvix.app/c/d", "x"}}},
      {"device or fifo", {{E::Dir, "Halvix.app", {}}, {E::Fifo, "Halvix.app/pipe", {}}}},
      {"no bundle", {{E::File, "halvix", "x"}}},
      {"two top-level entries", {{E::Dir, "A.app", {}}, {E::Dir, "B.app", {}}}},
  };
  for (const auto& c : cases) {
    const std::string package = make_tar_gz(c.entries);
    auto result = updater::install_update(signed_update(package), as_bytes(package));
    EXPECT_FALSE(result) << c.name;
    EXPECT_EQ(read_file(exe), "1.0.1") << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists(fs::path("/") / "escaped")) << c.name;
    expect_only_bundle();
  }
}

TEST_F(InstallTest, InsideLinksAreKept) {
  using E = TarEntry;
  const std::string package = make_tar_gz({{E::Dir, "Halvix.app", {}},
                                           {E::Dir, "Halvix.app/Contents", {}},
                                           {E::Dir, "Halvix.app/Contents/MacOS", {}},
                                           {E::File, "Halvix.app/Contents/MacOS/halvix", "2.0.3"},
                                           {E::Symlink, "Halvix.app/Contents/up", "../Contents/./MacOS"},
                                           {E::Hardlink, "Halvix.app/Contents/copy", "Halvix.app/Contents/MacOS/halvix"}});
  auto result = updater::install_update(signed_update(package), as_bytes(package));
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_EQ(read_file(bundle / "Contents" / "up" / "halvix"), "2.0.3");
  EXPECT_EQ(read_file(bundle / "Contents" / "copy"), "2.0.3");
}

TEST(BundlePath, FromTheExecutableInContentsMacOS) {
  EXPECT_EQ(*updater::bundle_path_for_executable("/Applications/Halvix.app/Contents/MacOS/halvix"),
            fs::path("/Applications/Halvix.app"));
  for (const char* bad : {"/usr/bin/halvix", "/Applications/Halvix.app/Contents/halvix", "/Contents/MacOS/halvix",
                          "halvix"}) {
    auto r = updater::bundle_path_for_executable(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error_text(), "Failed to determine updater package extract path.");
  }
}

}  // namespace
}  // namespace halvix::test
