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
inline constexpr std::string_view kInstallBusy = "Another instance of the app is installing an update";

// The points an install passes, in order; a process that ends at any of them leaves a whole
// bundle at the bundle's place (old before the swap, new after it).
enum class InstallStep { StagingCreated, Unpacked, Synced, Swapped, Touched };

struct InstallOptions {
  // The one-step exchange of the two bundles; tests replace it to stand for a file system that
  // refuses it. Returns 0 or an errno value.
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;
  // The renames of the fallback swap; tests replace it to make a move fail. Returns 0 or an errno value.
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // The program run on the new bundle afterwards, with the bundle as its one argument.
  std::filesystem::path touch_program = "/usr/bin/touch";
  // Called as each step is reached (tests end the process there).
  std::function<void(InstallStep)> on_step;
};

// Verifies the bytes again, takes the install lock beside the bundle (failing at once while another
// install holds it), skips an update that is not newer than the release that the executable in
// place names (one whose version cannot be read counts as older), removes what an interrupted
// install left beside the bundle, unpacks the gzip tar package into a staging folder there, checks
// that it holds a bundle with an executable at the running executable's place, flushes it to disk
// and exchanges it with the running bundle in one step (two renames only where the file system
// cannot exchange, putting the old bundle back when the new one cannot be moved in), then touches it.
Result<void> install_update(const AvailableUpdate& update, std::span<const unsigned char> package);
Result<void> install_update(const AvailableUpdate& update, std::span<const unsigned char> package,
                            const InstallOptions& options);

// Unpacks a gzip tar archive held in memory into an existing, empty folder. Entries that name the
// archive root ("./") are skipped; any unsafe entry (absolute, "..", a link that would lead out
// of the bundle folder, a device) or failed write fails the whole unpack (the caller removes the
// folder).
Result<void> unpack_tar_gz(std::span<const unsigned char> package, const std::filesystem::path& folder);

}  // namespace halvix::updater
