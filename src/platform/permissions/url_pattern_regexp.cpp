// URL Pattern regular expressions on RE2, whose matching never backtracks.
#include "platform/permissions/url_pattern_regexp.h"

#include <re2/re2.h>

#include <string>

namespace halvix::permissions::urlpattern {
namespace {

// The engine's cost per input character grows with the size of its program and, when it reports
// groups, with the square of their number. Both are capped when the pattern is made, so that a
// value at the input bound costs milliseconds at worst (a test without groups, microseconds).
constexpr std::size_t kMaxProgramSize = 2048;
constexpr std::size_t kMaxGroups = 32;
// The engine's memory for one expression (its default): the program and the lazily built states.
constexpr int64_t kMaxProgramMemory = 8 << 20;

Error invalid(std::string_view why) { return Error{"invalid regular expression in URL pattern: " + std::string(why)}; }

Error too_large() {
  return invalid("the pattern is too large (at most " + std::to_string(kMaxGroups) + " groups and " +
                 std::to_string(kMaxProgramSize) + " steps in one component)");
}

}  // namespace

Result<LinearRegexp> LinearRegexp::compile(const std::string& regexp, bool ignore_case, std::size_t groups) {
  if (groups > kMaxGroups) return too_large();
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  options.set_max_mem(kMaxProgramMemory);
  auto re = std::make_shared<const RE2>(regexp, options);
  if (!re->ok()) {
    if (re->error_code() == RE2::ErrorPatternTooLarge) return too_large();
    return invalid(re->error());
  }
  if (static_cast<std::size_t>(re->ProgramSize()) > kMaxProgramSize) return too_large();
  if (re->NumberOfCapturingGroups() < 0 || static_cast<std::size_t>(re->NumberOfCapturingGroups()) != groups) {
    return invalid("unexpected capturing groups");
  }
  LinearRegexp out;
  out.re_ = std::move(re);
  out.groups_ = groups;
  return out;
}

PatternMatch LinearRegexp::match(std::string_view input, std::vector<std::optional<std::string>>* groups) const {
  if (input.size() > kMaxRegexpInputLength) return PatternMatch::TooLongToJudge;
  // A group that matched empty text must still point somewhere, or it reads as no match.
  const re2::StringPiece text(input.data() != nullptr ? input.data() : "", input.size());
  if (groups == nullptr) {
    return re_->Match(text, 0, text.size(), RE2::ANCHOR_BOTH, nullptr, 0) ? PatternMatch::Yes : PatternMatch::No;
  }
  std::vector<re2::StringPiece> found(groups_ + 1);
  if (!re_->Match(text, 0, text.size(), RE2::ANCHOR_BOTH, found.data(), static_cast<int>(found.size()))) {
    return PatternMatch::No;
  }
  groups->clear();
  for (std::size_t g = 1; g < found.size(); ++g) {
    groups->push_back(found[g].data() != nullptr ? std::optional<std::string>(std::string(found[g].data(), found[g].size())) : std::nullopt);
  }
  return PatternMatch::Yes;
}

}  // namespace halvix::permissions::urlpattern
