// Semantic versions (semver.org 2.0.0) with the precedence the updater uses.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace halvix {

struct Semver {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers

  // Canonical text: "1.2.3", "-" pre joined by ".", "+" build joined by ".".
  std::string to_string() const;

  // Precedence: numbers, then pre-release (none ranks above some), then build metadata compared
  // like pre-release identifiers (numeric as numbers and before alphanumeric, byte order
  // otherwise, a shorter prefix list first). Equal in every part means equal.
  friend std::strong_ordering operator<=>(const Semver& a, const Semver& b);
  friend bool operator==(const Semver& a, const Semver& b) { return (a <=> b) == 0; }
};

// Strict semver parse (no leading "v", no leading zeros in numbers or numeric pre-release ids).
Result<Semver> parse_semver(std::string_view text);

}  // namespace halvix
