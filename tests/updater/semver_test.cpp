// Semantic-version precedence as the updater relies on it, build metadata included.
#include <gtest/gtest.h>

#include "platform/base/semver.h"
#include "platform/updater/version.h"

namespace halvix::test {
namespace {

// Parses the text or records a non-fatal failure and returns a default Semver, so one bad literal
// does not stop the remaining comparisons.
Semver v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : Semver{};
}

// Build metadata ranks here: a version sorts above the same version without it. Build parts
// compare like pre-release parts, with numbers compared numerically ("+2" < "+10"), numbers before
// text, and a longer list after its prefix ("+10" < "+10.a").
TEST(Semver, PrecedenceInAscendingOrder) {
  const std::vector<std::string_view> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+2",          "1.0.0+10",   "1.0.0+10.a",   "1.0.0+a",
      "1.0.0+b",     "1.0.1",         "1.2.0",            "2.0.0",      "10.0.0"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
  }
  EXPECT_EQ(v("1.0.0+build.1"), v("1.0.0+build.1"));
}

TEST(Semver, ParsesAndPrintsCanonically) {
  EXPECT_EQ(v("1.2.3-rc.1+sha.5114f85").to_string(), "1.2.3-rc.1+sha.5114f85");
  EXPECT_EQ(v(updater::strip_v("vv2.0.3")).to_string(), "2.0.3");
  // strip_v drops every leading v, while parse_semver itself rejects a v, spaces, leading zeros,
  // empty parts, non-ASCII characters and a major one past the 64-bit unsigned range.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "1.2.3-a..b",
                          "v1.2.3", "1.2.3-ä", " 1.2.3", "18446744073709551616.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The third argument allows downgrades; an equal version never updates, even then.
TEST(Semver, UpdateChoice) {
  const Semver current = v("1.0.1");
  EXPECT_TRUE(updater::should_update(current, v("1.0.2"), false));
  EXPECT_FALSE(updater::should_update(current, v("1.0.1"), false));
  EXPECT_FALSE(updater::should_update(current, v("1.0.0"), false));
  EXPECT_FALSE(updater::should_update(current, v("1.0.1-rc.1"), false));
  EXPECT_TRUE(updater::should_update(current, v("1.0.1+1"), false));  // build metadata ranks
  EXPECT_TRUE(updater::should_update(current, v("1.0.0"), true));     // downgrades when allowed
  EXPECT_FALSE(updater::should_update(current, v("1.0.1"), true));
}

}  // namespace
}  // namespace halvix::test
