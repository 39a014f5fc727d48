// Glob matching: whole-text, case-sensitive, with "*" and "?".
#include <gtest/gtest.h>

#include "platform/permissions/glob_pattern.h"

namespace halvix::permissions {
namespace {

TEST(GlobPattern, MatchesWholeLabelsCaseSensitively) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool match;
  };
  // "" matches only the empty subject, "*" matches it as well, "\\*" is a literal star, "a**b"
  // acts as one star, and the run of twenty-eight a with no b must come out false.
  const Case cases[] = {
      {"main", "main", true},          {"main", "Main", false},          {"main", "main2", false},
      {"main", "mai", false},          {"main", "", false},              {"", "", true},
      {"*", "", true},                 {"*", "anything/at:all", true},   {"signin-*", "signin-0", true},
      {"signin-*", "signin-", true},   {"signin-*", "signin", false},    {"s?gn", "sign", true},
      {"s?gn", "sgn", false},          {"https://*", "https://a.b/c?d", true},
      {"https://*", "http://a.b/", false},                              {"mailto:*", "mailto:a@b.c", true},
      {"mailto:*", "MAILTO:a@b.c", false},                              {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbYcZ", false},      {"a*bc", "abcbc", true},          {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"\\*", "*", true},              {"\\*", "x", false},              {"a**b", "ab", true},
  };
  for (const auto& c : cases) {
    auto glob = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(glob.ok()) << c.pattern;
    EXPECT_EQ(glob->matches(c.subject), c.match) << c.pattern << " ~ " << c.subject;
    // text() gives the pattern back as written, so "a**b" and "\\*" come back unchanged.
    EXPECT_EQ(glob->text(), c.pattern);
  }
  // A trailing backslash has nothing to escape, so compile fails.
  EXPECT_FALSE(GlobPattern::compile("main\\").ok());
}

}  // namespace
}  // namespace halvix::permissions
