// The unpack's model of what an update archive has laid out so far: which entry paths are safe,
// and where its symbolic and hard links lead.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace halvix::updater {

// The components of an archive path, with "." and empty ones dropped. None for absolute paths
// and paths with "..". An empty list is the archive root itself ("./", ".").
std::optional<std::vector<std::string>> archive_path_components(std::string_view path);

// Entries are checked in archive order, each against the links laid out before it. Paths are
// relative to the unpack folder; the bundle is its one top-level folder, and a link's target
// must resolve inside it.
class ArchiveLayout {
 public:
  // Any entry: it may not sit below a link, nor replace one.
  Result<void> check_entry(const std::vector<std::string>& path) const;
  // A symbolic link: its target is resolved from the link's folder, following the links already
  // laid out, and may never step out of the bundle folder, even on the way. A link is also
  // refused where an earlier link's target passed through its path, since it would change where
  // that earlier link leads.
  Result<void> add_symlink(const std::vector<std::string>& path, std::string_view target);
  // A hard link: its target names another entry of the archive, and may not be a link or lie
  // below one (the new name would take over a link's text, read from another folder).
  Result<void> check_hardlink(const std::vector<std::string>& path, const std::vector<std::string>& target) const;

 private:
  std::map<std::string, std::string, std::less<>> links_;  // symbolic links laid out: path -> target
  std::set<std::string, std::less<>> traversed_;            // paths that link targets passed through
};

}  // namespace halvix::updater
