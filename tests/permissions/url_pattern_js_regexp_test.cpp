// A pattern's regular-expression groups are JavaScript's ("u" flag): RE2-only syntax is refused with a
// reason, and each JavaScript escape matches what it matches in JavaScript.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/permissions/url_pattern.h"
#include "platform/permissions/scope_checks.h"
#include "platform/permissions/url_pattern_js_regexp.h"
#include "platform/permissions/url_pattern_regexp.h"
#include "platform/url/url.h"

namespace halvix::permissions {
namespace {

using urlpattern::LinearRegexp;
using urlpattern::translate_regexp_group;

// A group's text refused, through the whole pattern as a scope would build it.
void expect_refused(const std::string& group, const std::string& reason, bool ignore_case = false) {
  SCOPED_TRACE(group);
  UrlPatternInit init;
  init.pathname = "/(" + group + ")";
  auto pattern = UrlPattern::create(init, UrlPatternOptions{ignore_case});
  ASSERT_FALSE(pattern.ok());
  EXPECT_EQ(pattern.error_text(), "invalid regular expression in URL pattern: " + reason);
}

TEST(UrlPatternJsRegexp, RefusesWhatJavaScriptDoesNotRead) {
  struct Case {
    const char* group;
    const char* reason;
  };
  const std::vector<Case> cases = {
      // RE2's own escapes.
      {R"(\Qa.b\E)", R"(unknown escape \Q)"},
      {R"(\Aa)", R"(unknown escape \A)"},
      {R"(a\z)", R"(unknown escape \z)"},
      {R"(a\Z)", R"(unknown escape \Z)"},
      {R"(\C)", R"(unknown escape \C)"},
      {R"(\a)", R"(unknown escape \a)"},
      {R"(\e)", R"(unknown escape \e)"},
      {R"(\h)", R"(unknown escape \h)"},
      {R"(\pN)", R"(\p and \P need a property in braces)"},
      {R"(\PL)", R"(\p and \P need a property in braces)"},
      {R"(\01)", "octal escapes are not supported"},
      {R"([\1])", "octal escapes are not supported"},
      {R"(\1)", "backreferences are not supported"},
      // Identity escapes other than the syntax characters and "/"; "\-" only in a class.
      {R"(\-)", R"(unknown escape \-)"},
      {R"(\@)", R"(unknown escape \@)"},
      {R"(\_)", R"(unknown escape \_)"},
      {R"([\B])", R"(unknown escape \B)"},
      {R"(\c1)", R"(\c must be followed by a letter)"},
      {R"(\x4)", R"(malformed \x escape)"},
      {R"(\u{110000})", R"(malformed \u escape)"},
      // Properties RE2 cannot say with the same meaning, or that JavaScript does not know.
      {R"(\p{Greek})", R"(unsupported property \p{Greek})"},
      {R"(\p{lu})", R"(unsupported property \p{lu})"},
      {R"(\p{C})", R"(unsupported property \p{C})"},
      {R"(\p{Cn})", R"(unsupported property \p{Cn})"},
      {R"(\p{LC})", R"(unsupported property \p{LC})"},
      {R"(\p{sc=Lu})", R"(unsupported property \p{sc=Lu})"},
      {R"(\p{scx=Greek})", R"(unsupported property \p{scx=Greek})"},
      {R"(\p{Alphabetic})", R"(unsupported property \p{Alphabetic})"},
      // Brackets and quantifiers JavaScript refuses with the "u" flag and RE2 takes as characters.
      {"a{", "incomplete quantifier"},
      {"a{,2}", "incomplete quantifier"},
      {"a}", "lone }"},
      {"a]", "lone ]"},
      {"[]]", "lone ]"},
      {"[[:alpha:]]", "set notation in a class is not supported"},
      {"[a-z&&b]", "set notation in a class is not supported"},
      {"[!--/]", "set notation in a class is not supported"},
      {"[z-a]", "class range out of order"},
      {R"([\d-z])", "a class range must be between two characters"},
      {"[ab", "unterminated character class"},
      {"*a", "nothing to repeat"},
      {"a**", "nothing to repeat"},
      {"^*", "nothing to repeat"},
      {"a{3,2}", "numbers out of order in a quantifier"},
      {"a{1001}", "a repetition count over 1000"},
  };
  for (const auto& c : cases) expect_refused(c.group, c.reason);
  // JavaScript's word characters and property complements differ from RE2's under ignoreCase.
  expect_refused(R"(a\b)", R"(\b and \B are not supported with ignoreCase)", true);
  expect_refused(R"(\P{Lu})", R"(\P{…} is not supported with ignoreCase)", true);
}

// "\Q…\E" hid brackets from the translator: the alternation left its group and the host matched
// anything. The pattern is refused, so a scope naming it cannot be built.
TEST(UrlPatternJsRegexp, QuotedBracketsCannotOpenTheGroup) {
  auto pattern = UrlPattern::create(R"(https://(\Q(?:\E)|.*|(?:\Q)\E).example.com/*)");
  ASSERT_FALSE(pattern.ok());
  EXPECT_EQ(pattern.error_text(), R"(invalid regular expression in URL pattern: unknown escape \Q)");
  auto scope = http_scope_pattern(R"(https://(\Q(?:\E)|.*|(?:\Q)\E).example.com/*)");
  ASSERT_TRUE(scope.ok());
  EXPECT_FALSE(UrlPattern::create(*scope).ok());
}

struct Meaning {
  const char* group;
  std::string input;  // UTF-8
  bool matches;
};

// The translated group against whole values, as the engine reads it: JavaScript's answers.
void expect_meanings(const std::vector<Meaning>& table, bool ignore_case) {
  for (const auto& m : table) {
    SCOPED_TRACE(std::string(m.group) + " against \"" + m.input + "\"" + (ignore_case ? " ignoring case" : ""));
    auto translated = translate_regexp_group(m.group, ignore_case);
    ASSERT_TRUE(translated.ok()) << translated.error_text();
    auto regexp = LinearRegexp::compile("^(?:" + *translated + ")$", ignore_case, 0);
    ASSERT_TRUE(regexp.ok()) << *translated << ": " << regexp.error_text();
    EXPECT_EQ(regexp->match(m.input, nullptr), m.matches ? PatternMatch::Yes : PatternMatch::No) << *translated;
  }
}

TEST(UrlPatternJsRegexp, EscapesMeanWhatTheyMeanInJavaScript) {
  expect_meanings(
      {
          // White space: JavaScript's set, with \v, no-break space, U+FEFF and the Unicode spaces.
          {R"(\s)", " ", true},
          {R"(\s)", "\v", true},
          {R"(\s)", "\xC2\xA0", true},
          {R"(\s)", "\xEF\xBB\xBF", true},
          {R"(\s)", "\xE2\x80\xA8", true},
          {R"(\s)", "\xE3\x80\x80", true},
          {R"(\s)", "\xE1\x9A\x80", true},
          {R"(\s)", "\xC2\x85", false},      // NEL is no JavaScript space
          {R"(\s)", "\xE2\x80\x8B", false},  // nor the zero-width space
          {R"(\S)", "\xEF\xBB\xBF", false},
          {R"(\S)", "\xC2\x85", true},
          {R"([\S])", "\v", false},
          {R"([^\s])", "x", true},
          // Digits and word characters are ASCII.
          {R"(\d)", "7", true},
          {R"(\d)", "\xD9\xA0", false},
          {R"(\D)", "\xD9\xA0", true},
          {R"(\w)", "_", true},
          {R"(\w)", "\xC3\xA9", false},
          {R"(\w)", "\xC5\xBF", false},
          {R"(\W)", "\xC5\xBF", true},
          {R"(\W)", "-", true},
          // "." leaves out the line terminators, and takes one code point.
          {".", "\r", false},
          {".", "\xE2\x80\xA9", false},
          {".", "\xF0\x9F\x98\x80", true},
          {"[^]", "\n", true},
          {"a[]", "a", false},
          // Character escapes.
          {R"(\f\n\r\t\v)", "\f\n\r\t\v", true},
          {R"(\cJ\cj)", "\n\n", true},
          {R"(\0)", std::string("\0", 1), true},
          {R"(a\0b)", "a", false},
          {R"(\x41\u0042\u{43}\u{000044})", "ABCD", true},
          {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80", true},
          {R"(\u{1F600})", "\xF0\x9F\x98\x80", true},
          {R"(\^\$\\\.\*\+\?\(\)\[\]\{\}\|\/)", R"(^$\.*+?()[]{}|/)", true},
          {R"(\.)", "a", false},
          {R"(a\b)", "a", true},
          {R"(a\B)", "a", false},
          // In a class: backspace, the dash, brackets and parentheses as characters.
          {R"([\b])", "\b", true},
          {R"([a\-z])", "-", true},
          {R"([a\-z])", "b", false},
          {R"([)])", ")", true},
          {R"([\]])", "]", true},
          {R"([^\]])", "]", false},
          {"[a-]", "-", true},
          {"[-a]", "-", true},
          {R"([\u{1F600}-\u{1F64F}])", "\xF0\x9F\x98\x81", true},
          {R"([\d\s])", "\xE3\x80\x80", true},
          // Properties.
          {R"(\p{Lu})", "A", true},
          {R"(\p{Lu})", "a", false},
          {R"(\p{Uppercase_Letter})", "\xC3\x89", true},
          {R"(\p{gc=Nd})", "\xD9\xA0", true},
          {R"(\p{General_Category=Letter})", "\xC3\xA9", true},
          {R"(\p{Script=Greek})", "\xCE\xB1", true},
          {R"(\p{sc=Greek})", "a", false},
          {R"(\P{Lu})", "a", true},
          {R"([\p{Lu}\d])", "5", true},
          {R"(\p{ASCII})", "~", true},
          {R"(\P{ASCII})", "\xC3\xA9", true},
          {R"(\p{Any})", "\xF0\x9F\x98\x80", true},
          {R"([\P{Any}])", "a", false},
          {R"(\p{AHex})", "f", true},
          {R"(\p{AHex})", "g", false},
          // Quantifiers.
          {"a{2,3}", "aaa", true},
          {"a{2,3}", "aaaa", false},
          {"a{2,}?", "aaaa", true},
          {"(?:ab)+?", "abab", true},
          {"(?<n>a)|b", "b", true},
      },
      false);
  // With ignoreCase JavaScript counts long s and the Kelvin sign as word characters.
  expect_meanings(
      {
          {R"(\w)", "\xC5\xBF", true},
          {R"(\w)", "\xE2\x84\xAA", true},
          {R"(\W)", "S", false},
          {R"(\W)", "\xC5\xBF", false},
          {R"([^\W])", "\xC5\xBF", true},
          {R"(\p{Lu})", "a", true},
          {R"(\P{ASCII})", "s", true},  // long s is outside ASCII and folds to s
          {R"([^\P{ASCII}])", "s", false},
          {R"(\S)", "s", true},
          {R"(\D)", "K", true},
      },
      true);
}

}  // namespace
}  // namespace halvix::permissions
