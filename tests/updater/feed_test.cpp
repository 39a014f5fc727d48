// The feed document, its error texts, the platform choice and the feed address placeholders.
#include <gtest/gtest.h>

#include "platform/updater/feed.h"
#include "platform/updater/feed_document.h"
#include "platform/updater/updater.h"

namespace halvix::test {
namespace {

using updater::parse_release;

// A leading "v" on the version is accepted and dropped, an unknown member such as "extra" is
// ignored, and url and signature are placed in `single`.
TEST(Feed, ParsesBothShapes) {
  auto single = parse_release(
      R"({"version":"v2.0.3","notes":"n","pub_date":"2024-02-29T12:00:00.5+01:00","url":"https://h.example/p.tar.gz","signature":"c2ln","extra":1})");
  ASSERT_TRUE(single) << single.error_text();
  EXPECT_EQ(single->version.to_string(), "2.0.3");
  EXPECT_EQ(single->notes, "n");
  ASSERT_TRUE(single->single);
  EXPECT_EQ(single->single->url.href(), "https://h.example/p.tar.gz");
  EXPECT_EQ(single->single->signature, "c2ln");

  // With platforms, top-level url and signature are ignored (even when malformed).
  auto multi = parse_release(
      R"({"version":"2.0.3","url":5,"platforms":{"linux-x86_64":{"url":"https://h.example/a","signature":"s"}}})");
  ASSERT_TRUE(multi) << multi.error_text();
  ASSERT_TRUE(multi->platforms);
  EXPECT_EQ(multi->platforms->at("linux-x86_64").url.href(), "https://h.example/a");
}

TEST(Feed, ErrorTexts) {
  // The first three bodies fail the single shape and the next two fail a platform entry. The
  // pub_date rows show the date parser's component messages: month 13 is out of range, and
  // "yesterday" has no year.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"url":"https://h.example/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"2.0.3","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"2.0.3","url":"https://h.example/p"})", "the `signature` field was not set on the updater response"},
      {R"({"version":"2.0.3","platforms":{"linux-x86_64":{"signature":"s"}}})", "missing field `url`"},
      {R"({"version":"2.0.3","platforms":{"linux-x86_64":{"url":"https://h.example/p"}}})",
       "missing field `signature`"},
      {R"({"version":"2.0.3","pub_date":"2024-13-01T00:00:00Z","url":"https://h.example/p","signature":"s"})",
       "invalid value for `pub_date`: the 'month' component is out of range"},
      {R"({"version":"2.0.3","pub_date":"yesterday","url":"https://h.example/p","signature":"s"})",
       "invalid value for `pub_date`: the 'year' component could not be parsed"},
  };
  for (const auto& [body, text] : cases) {
    auto parsed = parse_release(body);
    ASSERT_FALSE(parsed) << body;
    EXPECT_EQ(parsed.error_text(), text) << body;
  }
  // Texts of the JSON and version parsers are theirs; they only must fail.
  for (const char* bad : {"", "not json", "[]", R"({"version":"2.0"})", R"({"version":2})",
                          R"({"version":"2.0.3","platforms":[]})"})
    EXPECT_FALSE(parse_release(bad)) << bad;
}

TEST(Feed, Rfc3339Dates) {
  // Accepted: lowercase t and z, a space in place of T, second 60, nine fractional digits, and an
  // offset such as +05:45. Rejected: 2023-02-29 (2023 is not a leap year), no offset, a date
  // alone, hour 24, an offset without a colon, and trailing text.
  for (const char* good : {"2024-02-29T00:00:00Z", "2023-12-31t23:59:60z", "2020-06-15 08:30:00-07:00",
                           "2020-06-15T08:30:00.123456789+05:45"})
    EXPECT_TRUE(updater::parse_rfc3339(good)) << good;
  for (const char* bad : {"2023-02-29T00:00:00Z", "2020-06-15T08:30:00", "2020-06-15", "2020-06-15T24:00:00Z",
                          "2020-06-15T08:30:00+0700", "2020-06-15T08:30:00Zjunk"})
    EXPECT_FALSE(updater::parse_rfc3339(bad)) << bad;
}

// choose_platform takes the keys in the order given, not the feed's order. The -app entry wins
// although the feed lists the plain key first, the plain key is the fallback, and when neither key
// is present the error lists both keys.
TEST(Feed, PlatformKeysInOrder) {
  const std::array<std::string_view, 2> keys = {"linux-x86_64-app", "linux-x86_64"};
  auto both = parse_release(R"({"version":"2.0.3","platforms":{
      "linux-x86_64":{"url":"https://h.example/plain","signature":"s"},
      "linux-x86_64-app":{"url":"https://h.example/app","signature":"s"}}})");
  ASSERT_TRUE(both);
  EXPECT_EQ(updater::choose_platform(*both, keys)->url.href(), "https://h.example/app");
  auto plain = parse_release(R"({"version":"2.0.3","platforms":{"linux-x86_64":{"url":"https://h.example/plain","signature":"s"}}})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(updater::choose_platform(*plain, keys)->url.href(), "https://h.example/plain");
  auto other = parse_release(R"({"version":"2.0.3","platforms":{"linux-aarch64":{"url":"https://h.example/arm","signature":"s"}}})");
  ASSERT_TRUE(other);
  auto none = updater::choose_platform(*other, keys);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error_text(),
            "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

// Nesting is bounded, the document counting as one level: a member the updater does not read may
// nest up to the bound and is dropped; past it the feed does not parse, wherever the depth is.
TEST(Feed, NestingBound) {
  // head ends with a comma, so each case appends either the single-shape members or a platforms
  // member.
  const std::string head = R"({"version":"2.0.3","notes":"n",)";
  const std::string single = R"("url":"https://h.example/p","signature":"s")";
  const std::size_t bound = updater::kFeedMaxDepth;
  // arrays(n) nests n brackets, and objects(n) wraps "1" in n objects. For example, arrays(2) is
  // "[[]]" and objects(2) is {"a":{"a":1}}.
  auto arrays = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto objects = [](std::size_t levels) {
    std::string v = "1";
    for (std::size_t i = 0; i < levels; ++i) v = R"({"a":)" + v + "}";
    return v;
  };
  // The document, platforms and the entry already make three levels, so arrays(bound - 3) placed
  // as member x reaches the bound exactly and arrays(bound - 2) goes one past it.
  auto in_entry = [&](const std::string& extra) {
    return head + R"("platforms":{"linux-x86_64":{"url":"https://h.example/p","signature":"s","x":)" + extra + "}}}";
  };
  auto repeat = [](std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
  };
  const std::string too_deep = "the feed nests deeper than " + std::to_string(bound) + " levels";
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: parses
  };
  // A top-level member sits one level below the document, so bound - 1 levels reach the bound. A
  // known member fails the same way. Each `{"":` opener is 4 characters, so kMaxFeedBytes / 4 of
  // them fill the size bound; input that is all openers still gets the depth error.
  const Case cases[] = {
      {"top-level member at the bound", head + single + R"(,"x":)" + arrays(bound - 1) + "}", ""},
      {"top-level member past the bound", head + single + R"(,"x":)" + arrays(bound) + "}", too_deep},
      {"objects at the bound", head + single + R"(,"x":)" + objects(bound - 1) + "}", ""},
      {"objects past the bound", head + single + R"(,"x":)" + objects(bound) + "}", too_deep},
      {"entry member at the bound", in_entry(arrays(bound - 3)), ""},
      {"entry member past the bound", in_entry(arrays(bound - 2)), too_deep},
      {"known member past the bound", R"({"version":)" + arrays(bound) + "}", too_deep},
      {"brackets up to the size bound", std::string(updater::kMaxFeedBytes, '['), too_deep},
      {"objects up to the size bound", repeat(R"({"":)", updater::kMaxFeedBytes / 4), too_deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_release(c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed) << parsed.error_text();
      EXPECT_EQ(parsed->version.to_string(), "2.0.3");
      // raw keeps the body exactly as received, even where an unread member was dropped from the
      // parsed document.
      EXPECT_EQ(parsed->raw, c.body);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error_text(), c.error);
    }
  }
}

// Only what the updater reads is built: members it does not read are dropped however wide, and an
// array or object where a string belongs is kept empty, so its type error still names it. A
// repeated member replaces the earlier one.
TEST(Feed, DocumentKeepsOnlyWhatTheUpdaterReads) {
  // Grows a wide but shallow array: items "[1,{}]," repeated until just under kMaxFeedBytes, then
  // closed with "0]". Nesting stays at three levels however long it gets.
  std::string wide = "[";
  while (wide.size() < updater::kMaxFeedBytes - 100) wide += "[1,{}],";
  wide += "0]";
  struct Case {
    const char* name;
    std::string body;
    std::string kept;  // the document as read
  };
  // The expected dumps list keys alphabetically. Unread members vanish, and arrays or objects
  // where a string belongs become [] or {}. Entries keep only url and signature, and a non-object
  // entry becomes []. A top-level array is emptied and a top-level string is kept. For a repeated
  // member the last one wins, with its own content emptied if it is not a string.
  const Case cases[] = {
      {"wide unknown member", R"({"version":"2.0.3","x":)" + wide + R"(,"notes":"n"})", R"({"notes":"n","version":"2.0.3"})"},
      {"wide known member", R"({"version":)" + wide + "}", R"({"version":[]})"},
      {"object for a string", R"({"version":{"a":[1,2]},"url":5})", R"({"url":5,"version":{}})"},
      {"entries keep url and signature",
       R"({"version":"2.0.3","platforms":{"a":{"url":"u","signature":"s","x":[1]},"b":[2],"c":{"url":{"d":1}}}})",
       R"({"platforms":{"a":{"signature":"s","url":"u"},"b":[],"c":{"url":{}}},"version":"2.0.3"})"},
      {"platforms of another kind", R"({"platforms":[{"url":"u"}],"signature":[["s"]]})", R"({"platforms":[],"signature":[]})"},
      {"repeated members", R"({"version":[1],"version":"2.0.3","notes":"a","notes":{"b":1}})",
       R"({"notes":{},"version":"2.0.3"})"},
      {"not an object", "[1,[2]]", "[]"},
      {"a string", R"("2.0.3")", R"("2.0.3")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = updater::read_feed_document(c.body);
    ASSERT_TRUE(document) << document.error_text();
    EXPECT_EQ(document->dump(), c.kept);
  }
  // The texts of type errors are those of the whole document.
  const std::pair<std::string, std::string> errors[] = {
      {R"({"version":)" + wide + "}", "invalid type: sequence, expected a string for `version`"},
      {R"({"version":"2.0.3","platforms":{"k":)" + wide + "}}", "invalid type: sequence, expected a platform entry for `platforms`"},
      {R"({"version":"2.0.3","platforms":{"k":{"url":{"x":)" + wide + R"(},"signature":"s"}}})",
       "invalid type: map, expected a string for `url`"},
  };
  for (const auto& [body, text] : errors) {
    auto parsed = parse_release(body);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error_text(), text);
  }
}

TEST(FeedAddress, PlaceholdersInEncodedAndPlainForms) {
  // The values fill current_version, target, arch and bundle_type in that order, as the expected
  // addresses show.
  const updater::FeedPlaceholders values{"1.0.1+build.7", "linux", "x86_64", "app"};
  struct Case {
    const char* endpoint;
    const char* expected;
  };
  // The "+" in the version becomes %2B, an address without placeholders is unchanged, and a
  // placeholder that appears twice is filled both times.
  const std::vector<Case> cases = {
      {"https://h.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}",
       "https://h.example/linux/x86_64/1.0.1%2Bbuild.7?b=app"},
      {"https://h.example/latest.json", "https://h.example/latest.json"},
      {"https://h.example/{{target}}-{{target}}", "https://h.example/linux-linux"},
  };
  for (const auto& c : cases) {
    auto endpoint = url::parse_url(c.endpoint);
    ASSERT_TRUE(endpoint) << c.endpoint;
    auto expanded = updater::expand_feed_address(*endpoint, values);
    ASSERT_TRUE(expanded) << c.endpoint;
    EXPECT_EQ(expanded->href(), c.expected);
  }
}

}  // namespace
}  // namespace halvix::test
