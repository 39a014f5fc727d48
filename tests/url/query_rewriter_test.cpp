// Query rewriting as the first-run address uses it: drop utm_medium, re-encode, append a pair.
#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace halvix::url {
namespace {

// The first-run rewrite: keep every pair but utm_medium, re-encode them, add utm_medium=mac.
std::string first_run_rewrite(const std::string& address) {
  auto parsed = parse_url(address);
  if (!parsed) return "parse error: " + parsed.error_text();
  Url url = *parsed;
  auto rewriter = rewrite_query(url);
  rewriter.clear();
  for (const auto& pair : decode_query(url_query(url).value_or(""))) {
    if (pair.name != "utm_medium") rewriter.append_pair(pair.name, pair.value);
  }
  rewriter.append_pair("utm_medium", "mac");
  rewriter.finish();
  return url.href();
}

struct RewriteCase {
  const char* input;
  const char* expected;
};

class FirstRunRewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(FirstRunRewrite, Rewrites) { EXPECT_EQ(first_run_rewrite(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRunRewrite,
    testing::Values(
        RewriteCase{"https://halvix.cloud/quiz?utm_source=desktop&utm_campaign=hlv-desktop",
                    "https://halvix.cloud/quiz?utm_source=desktop&utm_campaign=hlv-desktop&utm_medium=mac"},
        // Existing utm_medium anywhere and repeated: exactly one, last, value mac.
        RewriteCase{"https://h.example/?utm_medium=web&a=1&utm_medium=x&b=2&utm_medium",
                    "https://h.example/?a=1&b=2&utm_medium=mac"},
        // No query; a fragment stays after the new query.
        RewriteCase{"https://h.example/p", "https://h.example/p?utm_medium=mac"},
        RewriteCase{"https://h.example/p#top", "https://h.example/p?utm_medium=mac#top"},
        RewriteCase{"https://h.example/p?a=1#frag?x=y", "https://h.example/p?a=1&utm_medium=mac#frag?x=y"},
        RewriteCase{"https://h.example/p?#f", "https://h.example/p?utm_medium=mac#f"},
        // Re-encoding: %20 comes back as "+", "~" as %7E, a bare name gets "=", empty pieces go.
        RewriteCase{"https://h.example/?q=a%20b&t=~x&flag&&&z=", "https://h.example/?q=a+b&t=%7Ex&flag=&z=&utm_medium=mac"},
        // A name that decodes to utm_medium goes too; another case stays.
        RewriteCase{"https://h.example/?utm%5Fmedium=a&UTM_MEDIUM=b&utm_medium%3D=c",
                    "https://h.example/?UTM_MEDIUM=b&utm_medium%3D=c&utm_medium=mac"},
        // Invalid UTF-8 in the query comes back as U+FFFD.
        RewriteCase{"https://h.example/?n=%FFok", "https://h.example/?n=%EF%BF%BDok&utm_medium=mac"},
        // The path is left exactly as it was.
        RewriteCase{"https://h.example/a%2Fb/c%20d/?x=1", "https://h.example/a%2Fb/c%20d/?x=1&utm_medium=mac"}));

TEST(QueryRewriter, UntouchedRewriteKeepsTheRawQuery) {
  auto url = *parse_url("https://h.example/?a=%7e&b=c+d");
  rewrite_query(url).finish();
  EXPECT_EQ(url.href(), "https://h.example/?a=%7e&b=c+d");
}

TEST(QueryRewriter, AppendWithoutClearKeepsTheRawQuery) {
  auto url = *parse_url("https://h.example/x?a=%7e#f");
  rewrite_query(url).append_pair("k", "v w").finish();
  EXPECT_EQ(url.href(), "https://h.example/x?a=%7e&k=v+w#f");
  EXPECT_EQ(url.query(), "a=%7e&k=v+w");
  EXPECT_EQ(url.fragment(), "f");
  EXPECT_EQ(url.pathname(), "/x");
}

TEST(QueryRewriter, ClearingEverythingDropsTheQuestionMark) {
  auto url = *parse_url("https://h.example/x?a=1#f");
  rewrite_query(url).clear().finish();
  EXPECT_EQ(url.href(), "https://h.example/x#f");
  EXPECT_EQ(url.query(), std::nullopt);
  EXPECT_EQ(url.fragment(), "f");
}

TEST(QueryRewriter, ResultReparsesToTheSameAddress) {
  auto url = *parse_url("https://h.example/p?x=\u00E9%20'#f");
  rewrite_query(url).clear().append_pair("a'b", "\u00E9 '").finish();
  const auto again = parse_url(url.href());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->href(), url.href());
  EXPECT_EQ(decode_query(*again->query()), std::vector<QueryPair>({{"a'b", "\u00E9 '"}}));
}

}  // namespace
}  // namespace halvix::url
