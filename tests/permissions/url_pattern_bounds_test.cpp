// URL Patterns against hostile patterns and inputs: nested quantifiers, very long values and very
// long patterns must cost time linear in their length. A regression shows as a ctest time-out or a
// crash, never as a timed assertion.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/permissions/url_pattern.h"
#include "platform/permissions/url_pattern_regexp.h"
#include "platform/url/url.h"

namespace halvix::permissions {
namespace {

using urlpattern::kMaxRegexpInputLength;

std::string times(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

constexpr PatternMatch kYes = PatternMatch::Yes;
constexpr PatternMatch kNo = PatternMatch::No;
constexpr PatternMatch kTooLong = PatternMatch::TooLongToJudge;

struct MatchCase {
  std::string pattern;
  std::string input;
  PatternMatch expected;
};

// Both ways in: test() on a parsed address, exec() with the groups extracted. A value too long to
// judge is an answer of its own for test() and an error for exec(), never "no match".
void expect_match(const MatchCase& c) {
  SCOPED_TRACE(c.pattern + " against " + c.input.substr(0, 80) + " (" + std::to_string(c.input.size()) + " bytes)");
  auto pattern = UrlPattern::create(c.pattern);
  ASSERT_TRUE(pattern.ok()) << pattern.error_text();
  auto url = url::parse_url(c.input);
  ASSERT_TRUE(url.ok()) << url.error_text();
  EXPECT_EQ(pattern->test(*url), c.expected);
  auto result = pattern->exec(c.input);
  if (c.expected == kTooLong) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), "a URL component longer than 16384 bytes is too long to match against a regular expression");
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error_text();
  EXPECT_EQ(result->has_value(), c.expected == kYes);
}

// A "*" or "+" on a wildcard or a group nests one quantifier in another; a backtracking engine
// doubles its work with each character that cannot end the match.
TEST(UrlPatternBounds, NestedQuantifiersCostLinearTime) {
  const std::string base = "https://h.example/x";
  // The longest pathname that the engine still reads: "/x", the run, and one more character.
  const std::size_t longest_run = kMaxRegexpInputLength - 3;
  const std::vector<MatchCase> cases = {
      {"https://h.example/x**y", base + times("a", 24), kNo},
      {"https://h.example/x**y", base + times("a", 24) + "y", kYes},
      {"https://h.example/x**y", base + times("a", longest_run) + "z", kNo},
      {"https://h.example/x**y", base + times("a", longest_run) + "y", kYes},
      {"https://h.example/x:a*:b*y", base + times("a", 24), kNo},
      {"https://h.example/x:a*:b*y", base + times("a", longest_run) + "y", kYes},
      {"https://h.example/x:a+:b+y", base + times("a", longest_run) + "z", kNo},
      {"https://h.example/x{:a}*{:b}+y", base + times("a", longest_run) + "z", kNo},
      {"https://h.example/x(a*)*(a|aa)*y", base + times("a", longest_run) + "z", kNo},
      {"https://h.example/x(a*)*(a|aa)*y", base + times("a", longest_run) + "y", kYes},
      {"https://h.example/x(.*)*(.*)+y", base + times("a", longest_run) + "y", kYes},
      {"https://h.example/:a*/:b+/y", "https://h.example/" + times("a/", longest_run / 2) + "z", kNo},
      // One character past the bound: not judged, though the pattern fits.
      {"https://h.example/x**y", base + times("a", longest_run + 1) + "y", kTooLong},
      {"https://h.example/x(a*)*(a|aa)*y", base + times("a", longest_run + 1) + "y", kTooLong},
      // A component that rules the address out decides, however long another one is.
      {"https://h.example/x**y", "https://other.example/x" + times("a", longest_run + 1) + "y", kNo},
      {"https://h.example/x**y?q", base + times("a", longest_run + 1) + "y?r", kNo},
  };
  for (const auto& c : cases) expect_match(c);
}

// The engine must not recurse per character: a host of 100,000 characters overflowed the stack.
TEST(UrlPatternBounds, LongHostsAgainstAWildcardHost) {
  const std::string suffix = ".h.example";
  const std::string at_bound = times("a", kMaxRegexpInputLength - suffix.size()) + suffix;
  const std::vector<MatchCase> cases = {
      {"https://*.h.example/*", "https://" + at_bound + "/", kYes},
      {"https://*.h.example/*", "https://b" + at_bound + "/", kTooLong},
      {"https://*.h.example/*", "https://" + times("a", 100000) + suffix + "/", kTooLong},
      {"https://:sub.h.example/*", "https://" + at_bound + "/p", kYes},
      {"https://{*.}?h.example/*", "https://" + times("a.", 50000) + "h.example/", kTooLong},
  };
  for (const auto& c : cases) expect_match(c);
}

// The plain forms (anything, a literal, a literal then anything) compile no regular expression and
// take values of any length: the shipped scopes must keep admitting long paths and queries.
TEST(UrlPatternBounds, PlainFormsTakeValuesOfAnyLength) {
  const std::string long_path = "/" + times("p", 4 * kMaxRegexpInputLength);
  const std::string long_query = "?" + times("q=1&", kMaxRegexpInputLength);
  const std::vector<MatchCase> cases = {
      {"https://h.example/*", "https://h.example" + long_path + long_query, kYes},
      {"https://h.example/api/*", "https://h.example/api" + long_path, kYes},
      {"https://h.example/api/*", "https://h.example/apx" + long_path, kNo},
      {"https://h.example" + long_path, "https://h.example" + long_path, kYes},
      {"https://h.example" + long_path.substr(0, 2000), "https://h.example" + long_path, kNo},
  };
  for (const auto& c : cases) {
    if (c.pattern.size() > kMaxUrlPatternLength) continue;
    expect_match(c);
  }
  // The literal at the length cap.
  const std::string literal = "https://h.example/" + times("p", kMaxUrlPatternLength - 18);
  ASSERT_EQ(literal.size(), kMaxUrlPatternLength);
  expect_match({literal, literal, kYes});
  expect_match({literal, literal + "p", kNo});
}

// Patterns are refused past the length cap, as a constructor string and as any one component;
// at the cap they are built, the costly shapes included.
TEST(UrlPatternBounds, PatternLengthCap) {
  const std::string head = "https://h.example/";
  struct Shape {
    const char* name;
    std::string piece;
  };
  const std::vector<Shape> shapes = {
      {"literal", "a"},
      {"named groups", ":g"},  // numbered below so the names differ
      {"wildcards", "*x"},
      {"regular-expression groups", "(a)"},
      {"optional groups", "{a}?"},
      {"nested quantifiers", "(a*)*"},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    for (std::size_t length : {kMaxUrlPatternLength, kMaxUrlPatternLength + 1, std::size_t{100 * 1024},
                               std::size_t{1024 * 1024}}) {
      std::string text = head;
      for (int n = 0;; ++n) {
        const std::string next = shape.piece == ":g" ? ":g" + std::to_string(n) + "/" : shape.piece;
        if (text.size() + next.size() > length) break;
        text += next;
      }
      text.append(length - text.size(), 'z');
      SCOPED_TRACE(length);
      auto from_string = UrlPattern::create(text);
      UrlPatternInit init;
      init.pathname = text.substr(head.size() - 1);
      init.pathname->append(length - init.pathname->size(), 'z');
      auto from_init = UrlPattern::create(init);
      if (length > kMaxUrlPatternLength) {
        ASSERT_FALSE(from_string.ok());
        EXPECT_EQ(from_string.error_text(), "URL pattern longer than 4096 bytes");
        ASSERT_FALSE(from_init.ok());
        EXPECT_EQ(from_init.error_text(), "URL pattern longer than 4096 bytes");
        continue;
      }
      // At the cap, a pattern is either built or refused as too large for the engine; a built
      // one must answer a match at once.
      for (auto* pattern : {&from_string, &from_init}) {
        if (!pattern->ok()) {
          EXPECT_NE(pattern->error_text().find("too large"), std::string::npos) << pattern->error_text();
          continue;
        }
        auto result = (*pattern)->exec(head + times("a", kMaxRegexpInputLength / 2));
        ASSERT_TRUE(result.ok());
      }
    }
  }
}

// Groups in one component and the size of its expression are capped when the pattern is made: the
// engine's cost per character grows with both.
TEST(UrlPatternBounds, GroupAndSizeCaps) {
  auto pathname_with_groups = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += "/:g" + std::to_string(i);
    return out;
  };
  struct Case {
    std::string pathname;
    bool built;
  };
  const std::vector<Case> cases = {
      {pathname_with_groups(32), true},
      {pathname_with_groups(33), false},
      {"/" + times("*x", 32), true},
      {"/" + times("*x", 33), false},
      {"/(a{1000})", true},
      {"/(a{1000}b{1000}c{100})", false},
      {"/(.{0,999}a{0,999})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pathname.substr(0, 60));
    UrlPatternInit init;
    init.pathname = c.pathname;
    auto pattern = UrlPattern::create(init);
    if (!c.built) {
      ASSERT_FALSE(pattern.ok());
      EXPECT_NE(pattern.error_text().find("the pattern is too large"), std::string::npos) << pattern.error_text();
      continue;
    }
    ASSERT_TRUE(pattern.ok()) << pattern.error_text();
  }
  // At the cap every group still gets its own value.
  UrlPatternInit init;
  init.pathname = pathname_with_groups(32);
  auto pattern = UrlPattern::create(init);
  ASSERT_TRUE(pattern.ok());
  std::string input = "https://h.example";
  for (int i = 0; i < 32; ++i) input += "/v" + std::to_string(i);
  auto result = pattern->exec(input);
  ASSERT_TRUE(result.ok() && result->has_value());
  const auto& groups = (**result)[static_cast<std::size_t>(UrlComponent::Pathname)].groups;
  ASSERT_EQ(groups.size(), 32u);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(groups[static_cast<std::size_t>(i)].first, "g" + std::to_string(i));
    EXPECT_EQ(groups[static_cast<std::size_t>(i)].second, "v" + std::to_string(i));
  }
}

// What the engine cannot do without backtracking is refused with a reason, when the pattern is
// made; what it reads differently from the standard's syntax is translated.
TEST(UrlPatternBounds, RegularExpressionGroupsTheEngineCannotRun) {
  struct Refusal {
    const char* pathname;
    const char* reason;
  };
  const std::vector<Refusal> refusals = {
      {"/((?=a)a)", "lookahead and lookbehind are not supported"},
      {"/((?!a).)", "lookahead and lookbehind are not supported"},
      {"/((?<=a)b)", "lookahead and lookbehind are not supported"},
      {"/((?<!a)b)", "lookahead and lookbehind are not supported"},
      {"/((?:a)\\1)", "backreferences are not supported"},
      {"/((?<x>a)\\k<x>)", "backreferences are not supported"},
      // Groups the engine would count as capturing, which would shift every value after them.
      {"/((?P<x>a)b)", "unknown group"},
      {"/((?i)a)", "unknown group"},
      {"/((?<x>a)(?<x>b))", "duplicate group name"},
      {"/(\\u12)", "malformed \\u escape"},
      {"/(a{1001})", "invalid regular expression in URL pattern"},
  };
  for (const auto& r : refusals) {
    UrlPatternInit init;
    init.pathname = r.pathname;
    auto pattern = UrlPattern::create(init);
    ASSERT_FALSE(pattern.ok()) << r.pathname;
    EXPECT_NE(pattern.error_text().find("invalid regular expression in URL pattern"), std::string::npos)
        << pattern.error_text();
    EXPECT_NE(pattern.error_text().find(r.reason), std::string::npos) << r.pathname << ": " << pattern.error_text();
  }

  struct Translated {
    const char* pathname;
    const char* input;
    bool matches;
    std::optional<std::string> group;  // the value of group "0"; nullopt: it took no part
  };
  const std::vector<Translated> translated = {
      {"/(\\u0041+)", "/AA", true, "AA"},
      {"/(\\u{42})", "/B", true, "B"},
      {"/([^])", "/x", true, "x"},
      {"/a([])?", "/a", true, std::nullopt},  // "[]" matches nothing
      {"/((?<x>a)b)", "/ab", true, "ab"},  // a named group adds no value of its own
      {"/((?:a|b)+)c", "/abac", true, "aba"},
      {"/(\\d+)-:rest", "/12-x", true, "12"},
  };
  for (const auto& t : translated) {
    SCOPED_TRACE(t.pathname);
    UrlPatternInit init;
    init.pathname = t.pathname;
    auto pattern = UrlPattern::create(init);
    ASSERT_TRUE(pattern.ok()) << pattern.error_text();
    UrlPatternInit input;
    input.pathname = t.input;
    auto result = pattern->exec(input);
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result->has_value(), t.matches);
    if (!t.matches) continue;
    const auto& groups = (**result)[static_cast<std::size_t>(UrlComponent::Pathname)].groups;
    ASSERT_FALSE(groups.empty());
    EXPECT_EQ(groups[0].first, "0");
    EXPECT_EQ(groups[0].second, t.group);
  }
}

}  // namespace
}  // namespace halvix::permissions
