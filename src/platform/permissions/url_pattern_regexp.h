// The regular expressions of URL Patterns, matched in time linear in the input (RE2): the
// translation of a pattern's own regular-expression groups, and the compiled whole.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace re2 {
class RE2;
}

namespace halvix::permissions::urlpattern {

// A value longer than this is no match for a regular expression, refused before the engine runs:
// the engine's cost is the value's length times the expression's size.
inline constexpr std::size_t kMaxRegexpInputLength = 16 * 1024;

// The text of one regular-expression group as the engine reads it. Lookaround and backreferences
// need backtracking and are refused; a named group adds no value of its own, so it is kept as a
// plain group; nothing else may open a group, so the engine's groups stay the pattern's.
Result<std::string> translate_regexp_group(std::string_view text);

class LinearRegexp {
 public:
  // regexp is anchored at both ends and has exactly `groups` capturing groups.
  static Result<LinearRegexp> compile(const std::string& regexp, bool ignore_case, std::size_t groups);

  // groups (when given) receives one value per group; nullopt for a group that took no part.
  bool match(std::string_view input, std::vector<std::optional<std::string>>* groups) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
  std::size_t groups_ = 0;
};

}  // namespace halvix::permissions::urlpattern
