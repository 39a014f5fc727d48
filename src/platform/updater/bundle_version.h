// The release an executable of ours belongs to, as the build wrote it in its ".halvix.version"
// section (the edition's version text, NUL-ended), so an installer can tell which release a
// bundle holds without running it.
#pragma once

#include <filesystem>

#include "platform/base/result.h"
#include "platform/base/semver.h"

namespace halvix::updater {

inline constexpr const char* kVersionSection = ".halvix.version";

// The version, or an error (a short text without the path) for a file that cannot be read, is no
// ELF file, names no version, has damaged section headers or names something other than a strict
// semantic version.
Result<Semver> version_named_by(const std::filesystem::path& executable);

}  // namespace halvix::updater
