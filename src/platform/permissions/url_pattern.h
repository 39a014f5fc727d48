// URL Pattern matching (the WHATWG URL Pattern standard) over parsed addresses.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/result.h"

namespace halvix::url {
class Url;
}

namespace halvix::permissions {

struct UrlPatternInit {
  std::optional<std::string> protocol, username, password, hostname, port, pathname, search, hash, base_url;
};

struct UrlPatternOptions {
  bool ignore_case = false;
};

// The longest pattern accepted, as a constructor string and as each component, in bytes.
inline constexpr std::size_t kMaxUrlPatternLength = 4096;

enum class UrlComponent { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
inline constexpr std::size_t kUrlComponentCount = 8;

struct UrlPatternComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;  // name -> value (none: not matched)
};
using UrlPatternResult = std::array<UrlPatternComponentResult, kUrlComponentCount>;

// A pattern's answer for one address. TooLongToJudge: a component that the pattern reads through a
// regular expression is longer than the engine's bound, and no other component rules the address
// out. No answer is implied: an allow list reads it as no match, a deny list as a match.
enum class PatternMatch { No, Yes, TooLongToJudge };

class UrlPattern {
 public:
  // A constructor string ("https://example.com/*"), with an optional base address.
  static Result<UrlPattern> create(std::string_view input, std::optional<std::string_view> base_url = std::nullopt,
                                   UrlPatternOptions options = {});
  static Result<UrlPattern> create(const UrlPatternInit& init, UrlPatternOptions options = {});

  // The normalised pattern string of one component.
  const std::string& component(UrlComponent c) const;
  bool has_regexp_groups() const;

  PatternMatch test(const url::Url& url) const;
  // Matches an address given as text (against an optional base) or as components. An error is
  // the standard's TypeError, or a value too long to judge (see PatternMatch); nullopt is no match.
  Result<std::optional<UrlPatternResult>> exec(std::string_view input,
                                               std::optional<std::string_view> base_url = std::nullopt) const;
  Result<std::optional<UrlPatternResult>> exec(const UrlPatternInit& input) const;

  struct Compiled;

 private:
  std::shared_ptr<const std::array<Compiled, kUrlComponentCount>> components_;
};

// The constructor-string parser: splits a pattern string into its components.
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

}  // namespace halvix::permissions
