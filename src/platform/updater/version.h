// Version texts and the choice of whether an offered version is worth installing.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/semver.h"

namespace halvix::updater {

// Worth installing: ranks above the current version (any difference when downgrades are allowed).
bool should_update(const Semver& current, const Semver& offered, bool allow_downgrades);

// Strips leading "v" characters (a feed or a signature may write "v2.0.3").
std::string_view strip_v(std::string_view text);

// Percent-encodes everything but the unreserved characters.
std::string percent_encode(std::string_view text);

}  // namespace halvix::updater
