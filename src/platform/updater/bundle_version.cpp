// Reads the ".halvix.version" section: one version text, NUL-ended.
#include "platform/updater/bundle_version.h"

#include <string_view>

#include "platform/updater/elf_section.h"

namespace halvix::updater {
namespace {

// A version text is a few dozen bytes; build metadata may make it longer, never this long.
constexpr std::uint64_t kMaxSectionBytes = 256;

}  // namespace

Result<Semver> version_named_by(const std::filesystem::path& executable) {
  auto section = read_elf_section(executable, kVersionSection, kMaxSectionBytes);
  if (!section) return section.error();
  if (!*section) return make_error("names no version");
  std::string_view text = **section;
  text = text.substr(0, text.find('\0'));
  auto version = parse_semver(text);
  if (!version) return make_error("names no semantic version");
  return version;
}

}  // namespace halvix::updater
