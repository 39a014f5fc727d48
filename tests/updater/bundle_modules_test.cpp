// The modules and the release an executable names in its sections, read from real files: a program
// built as the shell is, programs and scripts that name none, and damaged or made-up copies.
#include <elf.h>

#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include "platform/updater/bundle_modules.h"
#include "platform/updater/bundle_version.h"
#include "support/test_support.h"

namespace halvix::test {
namespace {

using Names = std::vector<std::string>;

// A 64-bit ELF file with `sections` module sections, all over the same bytes.
std::string elf_with_module_sections(const std::string& contents, std::size_t sections) {
  const std::string names("\0.shstrtab\0.halvix.modules\0", 28);
  const std::size_t names_at = sizeof(Elf64_Ehdr), contents_at = names_at + names.size();
  const std::size_t headers_at = contents_at + contents.size();
  Elf64_Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = ELFCLASS64;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = ET_EXEC;
  header.e_machine = EM_X86_64;
  header.e_version = EV_CURRENT;
  header.e_ehsize = sizeof(Elf64_Ehdr);
  header.e_shoff = headers_at;
  header.e_shentsize = sizeof(Elf64_Shdr);
  header.e_shnum = static_cast<Elf64_Half>(2 + sections);
  header.e_shstrndx = 1;
  Elf64_Shdr names_header{};
  names_header.sh_name = 1;
  names_header.sh_type = SHT_STRTAB;
  names_header.sh_offset = names_at;
  names_header.sh_size = names.size();
  Elf64_Shdr module_header{};
  module_header.sh_name = 11;
  module_header.sh_type = SHT_PROGBITS;
  module_header.sh_offset = contents_at;
  module_header.sh_size = contents.size();
  std::vector<Elf64_Shdr> table{Elf64_Shdr{}, names_header};
  table.insert(table.end(), sections, module_header);
  std::string file(reinterpret_cast<const char*>(&header), sizeof header);
  file += names + contents;
  file.append(reinterpret_cast<const char*>(table.data()), table.size() * sizeof(Elf64_Shdr));
  return file;
}

std::string entries(std::size_t count, const std::string& name) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += name + std::string(1, '\0');
  return out;
}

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

// A program names one module section of a few short names: a second section, a name list past its
// cap or a name past the longest file name is damaged, whatever the section headers point at.
TEST(BundleModules, OneSectionOfFewShortNames) {
  TempDir dir;
  const std::string longest(255, 'm');
  struct Case {
    const char* name;
    std::string contents;
    std::size_t sections;
    std::optional<Names> expected;  // none: damaged
  };
  const Case cases[] = {
      {"one section", entries(1, "halvix-net.so"), 1, Names{"halvix-net.so"}},
      {"the most names", entries(64, "m.so"), 1, Names(64, "m.so")},
      {"a name too many", entries(65, "m.so"), 1, std::nullopt},
      {"the longest name", entries(1, longest), 1, Names{longest}},
      {"a name too long", entries(1, longest + "m"), 1, std::nullopt},
      {"two sections", entries(1, "halvix-net.so"), 2, std::nullopt},
      {"a full section of one-letter names", entries(32768, "a"), 1, std::nullopt},
      {"1024 sections over one full section", entries(32768, "a"), 1024, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "program";
    write_file(file, elf_with_module_sections(c.contents, c.sections));
    auto names = updater::modules_named_by(file);
    if (c.expected) {
      ASSERT_TRUE(names) << names.error_text();
      EXPECT_EQ(*names, *c.expected);
    } else {
      ASSERT_FALSE(names);
      EXPECT_EQ(names.error_text(), "damaged ELF section headers");
    }
  }
}

// The release as the build writes it (the stub is built as the shell is), and what is not a release.
TEST(BundleVersion, TheReleaseIsOneStrictVersionInOneSection) {
  TempDir dir;
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: the stub built with the project's version
    std::string expected;             // a version, or the error text
  };
  const Case cases[] = {
      {"built as the shell is", std::nullopt, HALVIX_PROJECT_VERSION},
      {"one version", versioned_executable("2.0.5"), "2.0.5"},
      {"pre-release and build metadata", versioned_executable("2.0.5-rc.1+b7"), "2.0.5-rc.1+b7"},
      {"without its NUL", elf_with_sections({{".halvix.version", "2.0.5"}}), "2.0.5"},
      {"the longest section", elf_with_sections({{".halvix.version", "2.0.5" + std::string(251, '\0')}}), "2.0.5"},
      {"a section too long", elf_with_sections({{".halvix.version", "2.0.5" + std::string(252, '\0')}}),
       "damaged ELF section headers"},
      {"two sections", elf_with_sections({{".halvix.version", "2.0.5" + nul}, {".halvix.version", "2.0.5" + nul}}),
       "damaged ELF section headers"},
      {"empty", versioned_executable(""), "names no semantic version"},
      {"a leading v", versioned_executable("v2.0.5"), "names no semantic version"},
      {"two numbers", versioned_executable("2.0"), "names no semantic version"},
      {"no section", elf_with_sections({{".halvix.modules", "halvix-net.so" + nul}}), "names no version"},
      {"a script", "#!/bin/sh\necho 2.0.5\n", "names no version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = HALVIX_MODULE_USER_STUB;
    if (c.file) write_file(file = dir.path() / "program", *c.file);
    auto version = updater::version_named_by(file);
    EXPECT_EQ(version ? version->to_string() : version.error_text(), c.expected);
  }
  EXPECT_EQ(updater::version_named_by(dir.path() / "missing").error_text(), "cannot be read");
}

}  // namespace
}  // namespace halvix::test
