// The regular expressions of URL Patterns, matched in time linear in the input (RE2).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/permissions/url_pattern.h"

namespace re2 {
class RE2;
}

namespace halvix::permissions::urlpattern {

// A value longer than this is not judged by a regular expression: the engine's cost is the value's
// length times the expression's size. Which way such a value counts is the caller's decision.
inline constexpr std::size_t kMaxRegexpInputLength = 16 * 1024;

class LinearRegexp {
 public:
  // regexp is anchored at both ends and has exactly `groups` capturing groups.
  static Result<LinearRegexp> compile(const std::string& regexp, bool ignore_case, std::size_t groups);

  // groups (when given) receives one value per group, nullopt for a group that took no part;
  // TooLongToJudge past kMaxRegexpInputLength, before the engine runs.
  PatternMatch match(std::string_view input, std::vector<std::optional<std::string>>* groups) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
  std::size_t groups_ = 0;
};

}  // namespace halvix::permissions::urlpattern
