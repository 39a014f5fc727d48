// Installing a verified update: unpack the package beside the bundle and swap the bundles.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "platform/base/result.h"
#include "platform/updater/updater.h"

namespace halvix::updater {

inline constexpr std::string_view kMoveFailed = "Failed to move the new app into place";

struct InstallOptions {
  // The renames of the swap; tests replace it to make a move fail. Returns 0 or an errno value.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // The program run on the new bundle afterwards, with the bundle as its one argument.
  std::filesystem::path touch_program = "/usr/bin/touch";
};

// Verifies the bytes again, unpacks the gzip tar package (refusing absolute paths, ".." and links
// that leave the unpack folder), moves the running bundle aside, moves the new one in and touches
// it; puts the old bundle back when the new one cannot be moved in.
Result<void> install_update(const AvailableUpdate& update, std::span<const unsigned char> package);
Result<void> install_update(const AvailableUpdate& update, std::span<const unsigned char> package,
                            const InstallOptions& options);

// Unpacks a gzip tar archive held in memory into an existing, empty folder. Any unsafe entry
// fails the whole unpack (the caller removes the folder).
Result<void> unpack_tar_gz(std::span<const unsigned char> package, const std::filesystem::path& folder);

}  // namespace halvix::updater
