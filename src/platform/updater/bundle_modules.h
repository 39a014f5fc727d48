// The files that an executable of ours loads from beside itself, as it names them in its
// ".halvix.modules" section (one file name per NUL-ended entry).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace halvix::updater {

inline constexpr const char* kModulesSection = ".halvix.modules";

// The names, in order; none for a file that is not a 64-bit little-endian ELF file (a script) or
// has no such section. An unreadable file, damaged section headers, a second such section, more than
// 64 names or a name that is not a plain file name of at most 255 bytes, is an error (a short text
// without the path).
Result<std::vector<std::string>> modules_named_by(const std::filesystem::path& executable);

}  // namespace halvix::updater
