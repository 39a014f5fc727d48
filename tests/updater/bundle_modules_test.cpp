// The modules an executable names in its section, read from real files: a program that names the
// network module, programs and scripts that name none, and damaged copies.
#include <gtest/gtest.h>

#include "platform/updater/bundle_modules.h"
#include "support/test_support.h"

namespace halvix::test {
namespace {

using Names = std::vector<std::string>;

TEST(BundleModules, NamedModulesAreReadAndOtherFilesNameNone) {
  TempDir dir;
  write_file(dir.path() / "script", "#!/bin/sh\necho 2.0.3\n");
  write_file(dir.path() / "short", "\x7f" "ELF");
  struct Case {
    fs::path file;
    Names expected;
  };
  const Case cases[] = {
      {HALVIX_MODULE_USER_STUB, {"halvix-net.so"}},
      {"/proc/self/exe", {}},  // this test links the libraries directly
      {dir.path() / "script", {}},
      {dir.path() / "short", {}},
  };
  for (const auto& c : cases) {
    auto names = updater::modules_named_by(c.file);
    ASSERT_TRUE(names) << c.file << ": " << names.error_text();
    EXPECT_EQ(*names, c.expected) << c.file;
  }
}

TEST(BundleModules, DamagedProgramsAndUnsafeNamesAreErrors) {
  TempDir dir;
  const std::string program = read_file(HALVIX_MODULE_USER_STUB);
  // Cut before its section headers, which sit at the end of the file.
  write_file(dir.path() / "cut", program.substr(0, program.size() / 2));
  // The name turned into a path that leaves the folder.
  std::string escaping = program;
  const auto at = escaping.find("halvix-net.so");
  ASSERT_NE(at, std::string::npos);
  escaping.replace(at, 3, "../");
  write_file(dir.path() / "escaping", escaping);
  const struct {
    fs::path file;
    std::string expected;
  } cases[] = {
      {dir.path() / "cut", "damaged ELF section headers"},
      {dir.path() / "escaping", "damaged ELF section headers"},
      {dir.path() / "missing", "cannot be read"},
  };
  for (const auto& c : cases) {
    auto names = updater::modules_named_by(c.file);
    ASSERT_FALSE(names) << c.file;
    EXPECT_EQ(names.error_text(), c.expected) << c.file;
  }
}

}  // namespace
}  // namespace halvix::test
