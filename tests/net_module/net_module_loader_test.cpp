// The loader on real files: the network module, a module that is not it, modules of another table
// version or release, and paths where nothing loadable is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/net_module/net_module_loader.h"

namespace halvix::test {
namespace {

namespace fs = std::filesystem;

// Turns one load attempt into a single string, "loaded" on success or the loader's error text
// otherwise, so each case below compares one value and an unexpected success shows up as a plain
// mismatch.
std::string load_error(const fs::path& file) {
  auto api = net::load_net_module(file);
  return api ? "loaded" : api.error_text();
}

// Needs the real module at HALVIX_NET_MODULE_PATH. It checks that the table's version and release
// match this program and that each of the four entries is filled.
TEST(NetModuleLoader, LoadsTheModuleOnceAndItsTableIsWhole) {
  auto first = net::load_net_module(HALVIX_NET_MODULE_PATH);
  ASSERT_TRUE(first) << first.error_text();
  const net::NetApi* api = *first;
  EXPECT_EQ(api->version, net::kNetApiVersion);
  EXPECT_STREQ(api->program_version, HALVIX_VERSION);
  EXPECT_NE(api->http_init, nullptr);
  EXPECT_NE(api->http_perform, nullptr);
  EXPECT_NE(api->verify_minisign, nullptr);
  EXPECT_NE(api->unpack_tar_gz, nullptr);
  // Calling http_init through the table shows that an entry is usable, not only non-null.
  auto started = api->http_init();
  EXPECT_TRUE(started) << started.error_text();
  // The library is mapped once: a second load finds the same table.
  auto second = net::load_net_module(HALVIX_NET_MODULE_PATH);
  ASSERT_TRUE(second) << second.error_text();
  // Compares pointers, not contents: the second load must hand back the very same table object.
  EXPECT_EQ(*second, api);
}

// Each case compares the whole error text, so the prefix, the file name and the loader's reason
// must all stay exactly as written.
TEST(NetModuleLoader, RefusesWhatIsNotTheModuleNamingTheFile) {
  // The process id keeps separate runs of this test out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("halvix-loader-test-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  // Never created, so loading it fails with the missing-file reason. It bears the real module's
  // file name, which shows the name alone is not enough to load.
  const fs::path missing = folder / "halvix-net.so";
  const fs::path text = folder / "text.so";
  // The file exists but holds text, so the reason is an invalid ELF header rather than a missing
  // file.
  std::ofstream(text) << "not a shared object, only some text that is long enough to hold an ELF header\n";
  // Paths from the build: a module without the entry symbol, one whose table has the next version,
  // and one of release 0.9.9.
  const std::string no_entry = HALVIX_NO_ENTRY_MODULE_PATH;
  const std::string other_table = HALVIX_OTHER_TABLE_MODULE_PATH;
  const std::string other_release = HALVIX_OTHER_RELEASE_MODULE_PATH;
  const std::string prefix = "Failed to load the network module ";

  struct Case {
    fs::path file;
    std::string expected;
  };
  const Case cases[] = {
      {missing, prefix + missing.string() + ": " + missing.string() +
                    ": cannot open shared object file: No such file or directory"},
      {"halvix-net.so", prefix + "halvix-net.so: not an absolute path"},
      {text, prefix + text.string() + ": " + text.string() + ": invalid ELF header"},
      {no_entry, prefix + no_entry + ": not the network module: " + no_entry + ": undefined symbol: halvix_net_module_api"},
      {other_table, prefix + other_table + ": the module's table has version " +
                        std::to_string(net::kNetApiVersion + 1) + ", this program needs " +
                        std::to_string(net::kNetApiVersion)},
      {other_release, prefix + other_release + ": the module belongs to release 0.9.9, this program is release " +
                          HALVIX_VERSION},
  };
  // The file is streamed with each failure so the failing case is named.
  for (const auto& c : cases) EXPECT_EQ(load_error(c.file), c.expected) << c.file;
  // Runs even when expectations fail, because EXPECT_EQ does not leave the test.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace halvix::test
