// Reads the ".halvix.modules" section: NUL-ended plain file names.
#include "platform/updater/bundle_modules.h"

#include <string_view>

#include "platform/updater/elf_section.h"

namespace halvix::updater {
namespace {

// Passed to read_elf_section, so a larger section is reported as damaged headers rather than read.
constexpr std::uint64_t kMaxSectionBytes = 1 << 16;
// A program loads a handful of modules, each a file name.
constexpr std::size_t kMaxModules = 64;
constexpr std::size_t kMaxNameBytes = 255;

bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

Result<std::vector<std::string>> modules_named_by(const std::filesystem::path& executable) {
  auto section = read_elf_section(executable, kModulesSection, kMaxSectionBytes);
  if (!section) return section.error();
  std::vector<std::string> modules;
  // A non-ELF file or one without the section names no modules; this is not an error.
  if (!*section) return modules;
  std::string_view rest = **section;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    const std::string_view name = rest.substr(0, end);
    // Empty entries from consecutive or trailing NULs are skipped.
    if (!name.empty()) {
      // A 65th name fails the whole read rather than being dropped, and these failures reuse the
      // damaged-headers text.
      if (!plain_file_name(name) || name.size() > kMaxNameBytes || modules.size() == kMaxModules)
        return make_error("damaged ELF section headers");
      modules.emplace_back(name);
    }
    // A last name without a closing NUL is still taken.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return modules;
}

}  // namespace halvix::updater
