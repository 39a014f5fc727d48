// Fuzzes URL Pattern: a constructor string (first line), an address to match (second line) and a
// base address for both (third line, optional). Matching a parsed address and matching its text
// give the same answer, with and without case folding, and again with the address made longer than
// a regular expression judges.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "platform/permissions/url_pattern.h"
#include "platform/permissions/url_pattern_regexp.h"
#include "platform/url/url.h"

namespace {

using halvix::permissions::PatternMatch;
using halvix::permissions::UrlPattern;
using halvix::permissions::UrlPatternOptions;

std::string_view next_line(std::string_view& rest) {
  const auto nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view pattern_text = next_line(rest);
  const std::string_view input = next_line(rest);
  const std::optional<std::string_view> base = rest.empty() ? std::nullopt : std::optional(next_line(rest));

  // The address as given, and with its last component made longer than a regular expression judges.
  const std::string longer = std::string(input) + std::string(halvix::permissions::urlpattern::kMaxRegexpInputLength, 'a');
  for (const bool ignore_case : {false, true}) {
    auto pattern = UrlPattern::create(pattern_text, base, UrlPatternOptions{ignore_case});
    if (!pattern) continue;
    (void)pattern->exec(input, base);
    for (const std::string_view text : {input, std::string_view(longer)}) {
      const auto address = halvix::url::parse_url(text);
      if (!address) continue;
      // A value too long to judge is an error of exec() and its own answer of test(), never "no match".
      const PatternMatch tested = pattern->test(*address);
      const auto matched = pattern->exec(address->href());
      const bool agree = tested == PatternMatch::TooLongToJudge
                             ? !matched
                             : matched && matched->has_value() == (tested == PatternMatch::Yes);
      if (!agree) {
        std::fprintf(stderr, "test and exec disagree on %s\n", address->href().substr(0, 200).c_str());
        std::abort();
      }
    }
  }
  return 0;
}
