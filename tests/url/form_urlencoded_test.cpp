// The application/x-www-form-urlencoded parser and serializer.
#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace halvix::url {
namespace {

using Pairs = std::vector<QueryPair>;

}  // namespace

void PrintTo(const QueryPair& pair, std::ostream* os) { *os << '{' << pair.name << ", " << pair.value << '}'; }

namespace {

struct DecodeCase {
  const char* query;
  Pairs pairs;
};

class DecodeQuery : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeQuery, SplitsAndDecodes) { EXPECT_EQ(decode_query(GetParam().query), GetParam().pairs); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeQuery,
    testing::Values(DecodeCase{"", {}}, DecodeCase{"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
                    // Empty pieces vanish; a piece without "=" has the empty value.
                    DecodeCase{"&&a&&b=&", {{"a", ""}, {"b", ""}}},
                    // Only the first "=" splits.
                    DecodeCase{"a==b=c", {{"a", "=b=c"}}}, DecodeCase{"=v", {{"", "v"}}},
                    // "+" is a space, "%2B" a plus; names are decoded like values.
                    DecodeCase{"q=a+b%20c%2Bd", {{"q", "a b c+d"}}},
                    DecodeCase{"utm%5Fmedium=x", {{"utm_medium", "x"}}},
                    // A "%" without two hex digits stays as it is.
                    DecodeCase{"p=%zz%4&r=100%", {{"p", "%zz%4"}, {"r", "100%"}}},
                    // UTF-8 escapes decode; invalid UTF-8 becomes U+FFFD (one per maximal subpart).
                    DecodeCase{"n=%E2%80%A0", {{"n", "\u2020"}}},
                    DecodeCase{"n=%FF%C3x%E2%82", {{"n", "\uFFFD\uFFFDx\uFFFD"}}},
                    DecodeCase{"n=%ED%A0%80", {{"n", "\uFFFD\uFFFD\uFFFD"}}}));

TEST(EncodeQuery, KeepsOnlyAlphanumericsAndStarDashDotUnderscore) {
  EXPECT_EQ(encode_query({{"a b", "c+d"}, {"x", ""}}), "a+b=c%2Bd&x=");
  EXPECT_EQ(encode_query({{"k", "~!'()*-._"}}), "k=%7E%21%27%28%29*-._");
  EXPECT_EQ(encode_query({{"k", "/?#&=%"}}), "k=%2F%3F%23%26%3D%25");
  EXPECT_EQ(encode_query({{"\u00E9", "\u2020"}}), "%C3%A9=%E2%80%A0");
  EXPECT_EQ(encode_query({{"Az09", "zZ"}}), "Az09=zZ");
  EXPECT_EQ(encode_query({}), "");
}

TEST(EncodeQuery, EveryByteOutsideTheKeptSetIsEscapedUpperCase) {
  for (int b = 1; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    const std::string encoded = encode_query({{"", text}}).substr(1);
    const bool kept = std::isalnum(b) != 0 || text == "*" || text == "-" || text == "." || text == "_";
    if (kept) {
      EXPECT_EQ(encoded, text) << b;
    } else if (b == ' ') {
      EXPECT_EQ(encoded, "+");
    } else {
      char expected[4];
      std::snprintf(expected, sizeof expected, "%%%02X", b);
      EXPECT_EQ(encoded, expected) << b;
    }
  }
}

TEST(EncodeQuery, RoundTripsThroughDecode) {
  const Pairs pairs = {{"a b&c", "d=e+f"}, {"", ""}, {"\u00FC", "100%"}, {"~", "\n"}};
  EXPECT_EQ(encode_query(pairs), "a+b%26c=d%3De%2Bf&=&%C3%BC=100%25&%7E=%0A");
  EXPECT_EQ(decode_query(encode_query(pairs)), pairs);
}

}  // namespace
}  // namespace halvix::url
