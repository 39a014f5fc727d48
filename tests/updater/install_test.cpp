// The install step on a real bundle layout: swap, restore on a failed move, unsafe archives,
// failed writes and installs ended at each step.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "child_signal_state.h"
#include "platform/base/semver.h"
#include "platform/updater/bundle_version.h"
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
    update.executable_path = exe;
    return update;
  }
  // The bundle at its place is whole: the old one, or the new one of that version with all its files.
  void expect_whole_bundle(const std::string& old_version, const std::string& new_version) {
    const std::string version = read_file(exe);
    if (version == old_version) return;
    ASSERT_EQ(version, new_version);
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "<plist>" + new_version + "</plist>");
    EXPECT_TRUE(fs::is_symlink(bundle / "Contents" / "Current"));
  }
  // The bundle in place is the whole versioned one of that release (make_versioned_package).
  void expect_whole_release(const std::string& version) {
    auto named = updater::version_named_by(exe);
    ASSERT_TRUE(named) << named.error_text();
    EXPECT_EQ(named->to_string(), version);
    EXPECT_EQ(read_file(bundle / "Contents" / "Info.plist"), "<plist>" + version + "</plist>");
    EXPECT_TRUE(fs::is_symlink(bundle / "Contents" / "Current"));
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

// The touch starts with every signal at its default and none blocked, whatever the shell ignores or blocks.
TEST_F(InstallTest, TheTouchStartsWithDefaultSignals) {
  const TempDir tools;
  const fs::path touch = tools.path() / "touch";
  const fs::path state = tools.path() / "state";
  write_file(touch, "#!/bin/sh\n" + record_signal_state(state) + "\n");
  fs::permissions(touch, fs::perms::owner_all);
  const std::string package = make_bundle_package("2.0.3");
  updater::InstallOptions options;
  options.touch_program = touch;
  {
    const ParentSignalState parent;
    auto result = updater::install_update(signed_update(package), as_bytes(package), options);
    ASSERT_TRUE(result) << result.error_text();
  }
  EXPECT_EQ(recorded_signal_state(state), kDefaultSignalState);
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

TEST_F(InstallTest, RenamesWhereTheFileSystemCannotExchange) {
  const std::string package = make_bundle_package("2.0.3");
  auto update = signed_update(package);
  for (int refusal : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    int renames = 0;
    updater::InstallOptions options;
    options.exchange = [&](const fs::path&, const fs::path&) { return refusal; };
    options.rename = [&](const fs::path& from, const fs::path& to) {
      ++renames;
      return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
    };
    auto result = updater::install_update(update, as_bytes(package), options);
    ASSERT_TRUE(result) << result.error_text();
    EXPECT_EQ(renames, 2);
    EXPECT_EQ(read_file(exe), "2.0.3");
    expect_only_bundle();
    write_file(exe, "1.0.1");
  }
}

TEST_F(InstallTest, FailedExchangeKeepsTheOldBundle) {
  const std::string package = make_bundle_package("2.0.3");
  updater::InstallOptions options;
  options.exchange = [](const fs::path&, const fs::path&) { return EACCES; };
  options.rename = [](const fs::path&, const fs::path&) -> int { throw std::logic_error("no fallback for EACCES"); };
  auto result = updater::install_update(signed_update(package), as_bytes(package), options);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_text(), "Failed to move the new app into place");
  EXPECT_EQ(read_file(exe), "1.0.1");
  expect_only_bundle();
}

TEST_F(InstallTest, FailedMoveRestoresTheOldBundle) {
  const std::string package = make_bundle_package("2.0.3");
  auto update = signed_update(package);
  int calls = 0;
  updater::InstallOptions options;
  options.exchange = [](const fs::path&, const fs::path&) { return EINVAL; };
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
  options.exchange = [](const fs::path&, const fs::path&) { return ENOSYS; };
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
  // A bundle that would install; each case adds its entries after it.
  const std::vector<TarEntry> base = {{E::Dir, "Halvix.app", {}},
                                      {E::Dir, "Halvix.app/Contents", {}},
                                      {E::Dir, "Halvix.app/Contents/MacOS", {}},
                                      {E::File, "Halvix.app/Contents/MacOS/halvix", "2.0.3"}};
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string text;  // the start of the error text
  };
  const std::string unsafe = "The update package holds an unsafe entry: ";
  const std::string not_one = "The update package does not hold exactly one application bundle";
  const std::vector<Case> cases = {
      {"absolute path", {{E::File, outside, "x"}}, unsafe + outside},
      {"dot-dot component", {{E::File, "Halvix.app/../../escaped", "x"}}, unsafe + "Halvix.app/../../escaped"},
      {"absolute symlink", {{E::Symlink, "Halvix.app/link", "/etc"}}, unsafe + "Halvix.app/link"},
      {"symlink climbing out", {{E::Symlink, "Halvix.app/link", "../../escaped"}}, unsafe + "Halvix.app/link"},
      {"symlink to the bundle's parent", {{E::Symlink, "Halvix.app/up", ".."}}, unsafe + "Halvix.app/up"},
      {"symlink through the bundle's parent", {{E::Symlink, "Halvix.app/up", "../Halvix.app/Contents"}},
       unsafe + "Halvix.app/up"},
      // Each link stays inside on its own text; resolved through the ones before it, they lead out.
      {"chain of links",
       {{E::Dir, "Halvix.app/Contents/Resources", {}},
        {E::Symlink, "Halvix.app/Contents/Resources/y", ".."},
        {E::Symlink, "Halvix.app/Contents/Resources/z", "y/.."},
        {E::Symlink, "Halvix.app/Contents/Resources/w", "z/.."}},
       unsafe + "Halvix.app/Contents/Resources/w"},
      // A later link changes where an earlier one leads.
      {"link redirecting an earlier link",
       {{E::Symlink, "Halvix.app/Contents/w", "x/../.."}, {E::Symlink, "Halvix.app/Contents/x", ".."}},
       unsafe + "Halvix.app/Contents/x"},
      {"hard link to a link",
       {{E::Symlink, "Halvix.app/Contents/MacOS/up", "../.."}, {E::Hardlink, "Halvix.app/up", "Halvix.app/Contents/MacOS/up"}},
       unsafe + "Halvix.app/up"},
      {"hard link out", {{E::Hardlink, "Halvix.app/link", "../escaped"}}, unsafe + "Halvix.app/link"},
      {"hard link absolute", {{E::Hardlink, "Halvix.app/link", "/etc/passwd"}}, unsafe + "Halvix.app/link"},
      {"write through a symlink", {{E::Symlink, "Halvix.app/c", "."}, {E::Symlink, "Halvix.app/c/d", "x"}},
       unsafe + "Halvix.app/c/d"},
      {"a link replaced", {{E::Symlink, "Halvix.app/c", "Contents"}, {E::Dir, "Halvix.app/c", {}}}, unsafe + "Halvix.app/c"},
      {"device or fifo", {{E::Fifo, "Halvix.app/pipe", {}}}, unsafe + "Halvix.app/pipe"},
      {"two top-level entries", {{E::Dir, "B.app", {}}}, not_one},
      {"a file beside the bundle", {{E::File, "halvix", "x"}}, not_one},
  };
  for (const auto& c : cases) {
    auto entries = base;
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    const std::string package = make_tar_gz(entries);
    auto result = updater::install_update(signed_update(package), as_bytes(package));
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error_text().starts_with(c.text)) << c.name << ": " << result.error_text();
    EXPECT_EQ(read_file(exe), "1.0.1") << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "escaped")) << c.name;
    EXPECT_FALSE(fs::exists(fs::path("/") / "escaped")) << c.name;
    expect_only_bundle();
  }
}

TEST_F(InstallTest, NewBundleWithoutItsExecutableIsRefused) {
  using E = TarEntry;
  const std::vector<TarEntry> base = {{E::Dir, "Halvix.app", {}},
                                      {E::Dir, "Halvix.app/Contents", {}},
                                      {E::Dir, "Halvix.app/Contents/MacOS", {}},
                                      {E::File, "Halvix.app/Contents/Info.plist", "<plist/>"}};
  struct Case {
    const char* name;
    std::vector<TarEntry> extra;
  };
  const std::vector<Case> cases = {
      {"missing", {{E::File, "Halvix.app/Contents/MacOS/other", "2.0.3"}}},
      {"a folder", {{E::Dir, "Halvix.app/Contents/MacOS/halvix", {}}}},
      {"a link", {{E::File, "Halvix.app/Contents/MacOS/real", "2.0.3"}, {E::Symlink, "Halvix.app/Contents/MacOS/halvix", "real"}}},
      {"not executable", {{E::File, "Halvix.app/Contents/MacOS/halvix", "2.0.3", 0644}}},
  };
  for (const auto& c : cases) {
    auto entries = base;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const std::string package = make_tar_gz(entries);
    auto result = updater::install_update(signed_update(package), as_bytes(package));
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error_text(), "The update package holds no executable file at Contents/MacOS/halvix") << c.name;
    EXPECT_EQ(read_file(exe), "1.0.1") << c.name;
    expect_only_bundle();
  }
}

TEST_F(InstallTest, NewBundleMustHoldTheModulesItsExecutableNames) {
  using E = TarEntry;
  const std::string program = read_file(HALVIX_MODULE_USER_STUB);  // names halvix-net.so
  const std::vector<TarEntry> base = {{E::Dir, "Halvix.app", {}},
                                      {E::Dir, "Halvix.app/Contents", {}},
                                      {E::Dir, "Halvix.app/Contents/MacOS", {}}};
  const std::string no_module = "The update package holds no module file at Contents/MacOS/halvix-net.so";
  struct Case {
    const char* name;
    std::vector<TarEntry> extra;
    std::string expected;  // empty: installs
  };
  const std::vector<Case> cases = {
      {"missing", {{E::File, "Halvix.app/Contents/MacOS/halvix", program}}, no_module},
      {"a folder",
       {{E::File, "Halvix.app/Contents/MacOS/halvix", program}, {E::Dir, "Halvix.app/Contents/MacOS/halvix-net.so", {}}},
       no_module},
      {"a link",
       {{E::File, "Halvix.app/Contents/MacOS/halvix", program},
        {E::File, "Halvix.app/Contents/net.so", "module"},
        {E::Symlink, "Halvix.app/Contents/MacOS/halvix-net.so", "../net.so"}},
       no_module},
      {"damaged executable",
       {{E::File, "Halvix.app/Contents/MacOS/halvix", program.substr(0, program.size() / 2)},
        {E::File, "Halvix.app/Contents/MacOS/halvix-net.so", "module", 0644}},
       "The update package holds a damaged executable at Contents/MacOS/halvix (damaged ELF section headers)"},
      {"present",
       {{E::File, "Halvix.app/Contents/MacOS/halvix", program},
        {E::File, "Halvix.app/Contents/MacOS/halvix-net.so", "module", 0644}},
       ""},
  };
  for (const auto& c : cases) {
    auto entries = base;
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const std::string package = make_tar_gz(entries);
    auto result = updater::install_update(signed_update(package), as_bytes(package));
    if (c.expected.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error_text();
      EXPECT_EQ(read_file(exe), program) << c.name;
      EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "halvix-net.so"), "module") << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error_text(), c.expected) << c.name;
      EXPECT_EQ(read_file(exe), "1.0.1") << c.name;
    }
    expect_only_bundle();
  }
}

TEST_F(InstallTest, ArchiveOfTheFolderWithItsDotEntryInstalls) {
  // As `tar -C dir -czf pkg.tar.gz .` makes it: "./" first, every path under "./".
  const fs::path staging = dir.path() / "staging";
  write_file(staging / "Halvix.app" / "Contents" / "MacOS" / "halvix", "2.0.3");
  fs::permissions(staging / "Halvix.app" / "Contents" / "MacOS" / "halvix", fs::perms::owner_all);
  write_file(staging / "Halvix.app" / "Contents" / "Info.plist", "<plist>2.0.3</plist>");
  fs::create_symlink("MacOS", staging / "Halvix.app" / "Contents" / "Current");
  const fs::path archive = keys->path() / "dot.tar.gz";
  ASSERT_EQ(run_program({"tar", "-C", staging.string(), "-czf", archive.string(), "."}), 0);
  std::string listing;
  ASSERT_EQ(run_program({"tar", "-tzf", archive.string()}, &listing), 0);
  ASSERT_TRUE(listing.starts_with("./\n")) << listing;
  fs::remove_all(staging);

  const std::string package = read_file(archive);
  auto result = updater::install_update(signed_update(package), as_bytes(package));
  ASSERT_TRUE(result) << result.error_text();
  expect_whole_bundle("", "2.0.3");
  expect_only_bundle();
}

// A package whose executable is larger than the space the tests leave for it.
std::string large_package() {
  using E = TarEntry;
  return make_tar_gz({{E::Dir, "Halvix.app", {}},
                      {E::Dir, "Halvix.app/Contents", {}},
                      {E::Dir, "Halvix.app/Contents/MacOS", {}},
                      {E::File, "Halvix.app/Contents/MacOS/halvix", std::string(4 << 20, 'x')}});
}

TEST_F(InstallTest, FailedWriteFailsTheInstallAndKeepsTheOldBundle) {
  const std::string package = large_package();
  auto update = signed_update(package);
  // A file size limit makes write() fail past 256 KiB.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* saved_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto result = updater::install_update(update, as_bytes(package));
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, saved_handler);

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error_text().starts_with("Failed to unpack the update package: ")) << result.error_text();
  EXPECT_NE(result.error_text().find(std::strerror(EFBIG)), std::string::npos) << result.error_text();
  EXPECT_EQ(read_file(exe), "1.0.1");
  expect_only_bundle();
}

TEST_F(InstallTest, FullFileSystemFailsTheInstallAndKeepsTheOldBundle) {
  // A 1 MiB tmpfs in a mount namespace of a child process of its own (root only).
  const std::string package = large_package();
  auto update = signed_update(package);
  const fs::path mount_point = dir.path() / "small";
  fs::create_directories(mount_point);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_fds[0]);
    auto report = [&](const std::string& text) {
      (void)!write(pipe_fds[1], text.data(), text.size());
      _exit(0);
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=1m") != 0)
      report("skip");
    update.executable_path = make_installed_bundle(mount_point, "1.0.1");
    update.extract_path = mount_point / "Halvix.app";
    auto result = updater::install_update(update, as_bytes(package));
    std::string names;
    for (const auto& e : fs::directory_iterator(mount_point)) names += e.path().filename().string() + " ";
    const std::string left = read_file(update.executable_path);
    report((result ? std::string("installed") : result.error_text()) + "|" +
           (left == "1.0.1" ? left : std::to_string(left.size()) + " bytes") + "|" + names);
  }
  close(pipe_fds[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
  close(pipe_fds[0]);
  waitpid(child, nullptr, 0);
  if (outcome == "skip") GTEST_SKIP() << "no private tmpfs here (needs root)";
  const std::string full = std::strerror(ENOSPC);
  EXPECT_EQ(outcome, "Failed to unpack the update package: Write failed (" + full + ")|1.0.1|Halvix.app ");
}

TEST_F(InstallTest, InstallEndedAtAnyStepLeavesAWholeBundle) {
  using Step = updater::InstallStep;
  const std::string package = make_bundle_package("2.0.3");
  const auto update = signed_update(package);
  const std::string next = make_bundle_package("2.0.4");
  const auto next_update = signed_update(next, "2.0.4");
  for (Step stop_at : {Step::StagingCreated, Step::Unpacked, Step::Synced, Step::Swapped, Step::Touched}) {
    SCOPED_TRACE(static_cast<int>(stop_at));
    write_file(exe, "1.0.1");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      updater::InstallOptions options;
      options.on_step = [stop_at](Step reached) {
        if (reached == stop_at) ::kill(::getpid(), SIGKILL);
      };
      (void)updater::install_update(update, as_bytes(package), options);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    expect_whole_bundle("1.0.1", "2.0.3");
    EXPECT_EQ(read_file(exe), stop_at < Step::Swapped ? "1.0.1" : "2.0.3");

    // The next install clears what this one left beside the bundle.
    auto result = updater::install_update(next_update, as_bytes(next));
    ASSERT_TRUE(result) << result.error_text();
    expect_whole_bundle("", "2.0.4");
    expect_only_bundle();
  }
}

// Staging folders beside the bundle, by name.
std::vector<fs::path> staging_folders(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".Halvix.app.update-")) found.push_back(e.path());
  return found;
}

// Two instances quit at once (a logout ends both): while one installs, the other leaves the install to
// it and touches nothing, wherever the first one is.
TEST_F(InstallTest, ASecondInstallLeavesTheFirstOneAlone) {
  using Step = updater::InstallStep;
  const std::string package = make_bundle_package("2.0.3");
  const auto update = signed_update(package);
  const std::string other = make_bundle_package("2.0.4");
  const auto other_update = signed_update(other, "2.0.4");
  for (Step hold_at : {Step::StagingCreated, Step::Unpacked, Step::Synced}) {
    SCOPED_TRACE(static_cast<int>(hold_at));
    write_file(exe, "1.0.1");
    int reached[2], go[2];
    ASSERT_EQ(pipe(reached), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t first = fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
      updater::InstallOptions options;
      options.on_step = [&](Step step) {
        if (step != hold_at) return;
        char c = 0;
        (void)!write(reached[1], "r", 1);
        (void)!read(go[0], &c, 1);
      };
      _exit(updater::install_update(update, as_bytes(package), options) ? 0 : 1);
    }
    close(reached[1]);
    close(go[0]);
    char c = 0;
    ASSERT_EQ(read(reached[0], &c, 1), 1);

    auto second = updater::install_update(other_update, as_bytes(other));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error_text(), updater::kInstallBusy);
    EXPECT_EQ(read_file(exe), "1.0.1");
    EXPECT_EQ(staging_folders(dir.path()).size(), 1u);  // the first one's, still in place

    ASSERT_EQ(write(go[1], "g", 1), 1);
    close(go[1]);
    close(reached[0]);
    int status = 0;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    expect_whole_bundle("", "2.0.3");
    expect_only_bundle();
  }
}

// Installs in a child process, as an instance that quits does; yields "installed" or the error text.
std::string install_in_process(const updater::AvailableUpdate& update, const std::string& package) {
  int out[2];
  if (pipe(out) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no process";
  if (child == 0) {
    close(out[0]);
    auto result = updater::install_update(update, as_bytes(package));
    const std::string text = result ? "installed" : result.error_text();
    (void)!write(out[1], text.data(), text.size());
    _exit(0);
  }
  close(out[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? outcome : "ended with status " + std::to_string(status);
}

// Two instances quit one after the other (a logout ends both); the second had downloaded another
// release earlier. It reads the release now in place and never puts an older one, nor the same one
// again, over it.
TEST_F(InstallTest, AnInstallNeverPutsAnOlderReleaseOverANewerOne) {
  struct Case {
    const char* first;
    const char* second;
    bool allow_downgrades;
    std::string second_outcome;
    const char* left;
  };
  const Case cases[] = {
      {"2.0.5", "2.0.4", false, "Version 2.0.5 is already installed; 2.0.4 is not newer and was skipped", "2.0.5"},
      {"2.0.5", "2.0.5", false, "Version 2.0.5 is already installed; 2.0.5 is not newer and was skipped", "2.0.5"},
      {"2.0.5", "2.0.5-rc.1", false,
       "Version 2.0.5 is already installed; 2.0.5-rc.1 is not newer and was skipped", "2.0.5"},
      {"2.0.4", "2.0.5", false, "installed", "2.0.5"},
      {"2.0.5-rc.1", "2.0.5", false, "installed", "2.0.5"},
      // A configuration that lets the check offer an older release lets it be installed too.
      {"2.0.5", "2.0.4", true, "installed", "2.0.4"},
      {"2.0.5", "2.0.5", true, "Version 2.0.5 is already installed; 2.0.5 is not newer and was skipped", "2.0.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.second);
    write_file(exe, versioned_executable("1.0.1"));
    const std::string first = make_versioned_package(c.first);
    ASSERT_EQ(install_in_process(signed_update(first, c.first), first), "installed");
    const std::string second = make_versioned_package(c.second);
    auto second_update = signed_update(second, c.second);
    second_update.allow_downgrades = c.allow_downgrades;
    EXPECT_EQ(install_in_process(second_update, second), c.second_outcome);
    expect_whole_release(c.left);
    expect_only_bundle();
  }
}

// A bundle whose release cannot be read takes the update: refusing would keep a damaged bundle, or
// one made before executables named their release, in place for good.
TEST_F(InstallTest, ABundleWhoseReleaseCannotBeReadTakesTheUpdate) {
  const std::string stub = read_file(HALVIX_MODULE_USER_STUB);
  const std::string package = make_versioned_package("2.0.4");
  const auto update = signed_update(package, "2.0.4");
  const struct {
    const char* name;
    std::optional<std::string> executable;  // none: the bundle lacks it
  } cases[] = {
      {"an older layout's executable", "#!/bin/sh\necho 2.0.9\n"},
      {"a program naming no release", elf_with_sections({{".halvix.modules", std::string("halvix-net.so\0", 14)}})},
      {"damaged section headers", stub.substr(0, stub.size() / 2)},
      {"not a semantic version", versioned_executable("9.0")},
      {"a section past its bound", versioned_executable("9.0.0+" + std::string(300, 'b'))},
      {"two sections", elf_with_sections({{".halvix.version", std::string("9.0.0\0", 6)},
                                          {".halvix.version", std::string("9.0.0\0", 6)}})},
      {"no executable", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.executable) {
      write_file(exe, *c.executable);
    } else {
      fs::remove(exe);
    }
    EXPECT_EQ(install_in_process(update, package), "installed");
    expect_whole_release("2.0.4");
    expect_only_bundle();
  }
}

// Several installs let go at the same moment: each one installs whole, leaves it to another, or skips a
// release that is not newer than the one in place; the bundle in place is the newest installed, complete.
TEST_F(InstallTest, InstallsStartedAtOnceLeaveOneWholeBundle) {
  std::vector<std::string> versions = {"2.0.3", "2.0.4", "2.0.5", "2.0.6"};
  std::vector<std::string> packages;
  std::vector<updater::AvailableUpdate> updates;
  for (const auto& v : versions) {
    packages.push_back(make_versioned_package(v));
    updates.push_back(signed_update(packages.back(), v));
  }
  const auto rank = [](const std::string& v) { return *parse_semver(v); };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    write_file(exe, versioned_executable("1.0.1"));
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < versions.size(); ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        close(go[1]);
        char c = 0;
        (void)!read(go[0], &c, 1);  // all start when the pipe closes
        auto result = updater::install_update(updates[i], as_bytes(packages[i]));
        if (result) _exit(0);
        if (result.error_text() == updater::kInstallBusy) _exit(3);
        _exit(result.error_text().ends_with(" is not newer and was skipped") ? 4 : 1);
      }
      children.push_back(child);
    }
    close(go[0]);
    close(go[1]);
    std::vector<std::string> installed, skipped;
    for (std::size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
      ASSERT_TRUE(WIFEXITED(status)) << status;
      const int code = WEXITSTATUS(status);
      EXPECT_TRUE(code == 0 || code == 3 || code == 4) << versions[i] << " " << code;
      if (code == 0) installed.push_back(versions[i]);
      if (code == 4) skipped.push_back(versions[i]);
    }
    ASSERT_FALSE(installed.empty());
    const std::string newest = *std::max_element(installed.begin(), installed.end(),
                                                  [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    expect_whole_release(newest);
    for (const auto& v : skipped) EXPECT_LE(rank(v), rank(newest)) << v;
    expect_only_bundle();
  }
}

// A staging folder that an install holds is not a leftover, whatever its age.
TEST_F(InstallTest, CleanUpTakesOnlyStagingFoldersNobodyHolds) {
  const fs::path held = dir.path() / ".Halvix.app.update-a1b2c3";
  fs::create_directories(held / "unpacked");
  write_file(held / "unpacked" / "part", "being unpacked");
  const int fd = open(held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);

  const std::string package = make_bundle_package("2.0.3");
  auto result = updater::install_update(signed_update(package), as_bytes(package));
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_EQ(read_file(held / "unpacked" / "part"), "being unpacked");

  close(fd);  // its install ended without removing it
  const std::string next = make_bundle_package("2.0.4");
  result = updater::install_update(signed_update(next, "2.0.4"), as_bytes(next));
  ASSERT_TRUE(result) << result.error_text();
  expect_whole_bundle("", "2.0.4");
  expect_only_bundle();
}

TEST_F(InstallTest, InsideLinksAreKept) {
  using E = TarEntry;
  const std::string package = make_tar_gz({{E::Dir, "Halvix.app", {}},
                                           {E::Dir, "Halvix.app/Contents", {}},
                                           {E::Dir, "Halvix.app/Contents/MacOS", {}},
                                           {E::File, "Halvix.app/Contents/MacOS/halvix", "2.0.3"},
                                           {E::Symlink, "Halvix.app/Contents/up", "../Contents/./MacOS"},
                                           // Links through links that stay inside.
                                           {E::Symlink, "Halvix.app/Contents/Current", "MacOS"},
                                           {E::Symlink, "Halvix.app/Contents/latest", "Current/../Current/halvix"},
                                           {E::Symlink, "Halvix.app/Contents/MacOS/self", "../latest"},
                                           {E::Hardlink, "Halvix.app/Contents/copy", "Halvix.app/Contents/MacOS/halvix"}});
  auto result = updater::install_update(signed_update(package), as_bytes(package));
  ASSERT_TRUE(result) << result.error_text();
  EXPECT_EQ(read_file(bundle / "Contents" / "up" / "halvix"), "2.0.3");
  EXPECT_EQ(read_file(bundle / "Contents" / "copy"), "2.0.3");
  EXPECT_EQ(read_file(bundle / "Contents" / "MacOS" / "self"), "2.0.3");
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
