// Runs the web-platform-tests URL data (urltestdata, toascii, percent-encoding) against the parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <unicode/uvernum.h>

#include "platform/url/url.h"

namespace halvix::url {
namespace {

using nlohmann::json;

json load(const std::string& name) {
  std::ifstream file(std::string(HALVIX_TESTDATA) + "/wpt-url/" + name);
  if (!file) return json::array();
  return json::parse(file);
}

// The case objects of a data file (its plain strings are comments), each with a readable name.
struct Case {
  std::string name;
  json data;
};

// The case number and the input's letters and digits; other ASCII becomes "_", and each
// non-ASCII code point "U" and its hex value, so that IDNA cases stay apart.
std::string readable_name(std::size_t index, const std::string& text) {
  std::string name = std::to_string(index);
  while (name.size() < 4) name.insert(name.begin(), '0');
  name += '_';
  for (std::size_t i = 0; i < text.size() && name.size() < 60;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      unsigned cp = b & (0x7FU >> length);
      for (int k = 1; k < length && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3FU);
      char hex[16];
      std::snprintf(hex, sizeof hex, "U%04X", cp);
      name += hex;
      i += length;
      continue;
    }
    const bool keep = (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
    if (keep) {
      name.push_back(static_cast<char>(b));
    } else if (name.back() != '_') {
      name.push_back('_');
    }
    ++i;
  }
  return name;
}

std::vector<Case> cases_of(const std::string& file) {
  std::vector<Case> cases;
  for (const auto& item : load(file)) {
    if (!item.is_object()) continue;
    cases.push_back({readable_name(cases.size(), item.at("input").get<std::string>()), item});
  }
  return cases;
}

std::string case_name(const testing::TestParamInfo<Case>& info) { return info.param.name; }

void PrintTo(const Case& c, std::ostream* os) { *os << c.data.dump(); }

// The URL API's getters, from the accessors.
std::string search_of(const Url& u) {
  const auto q = u.query();
  return q && !q->empty() ? "?" + std::string(*q) : "";
}
std::string hash_of(const Url& u) {
  const auto f = u.fragment();
  return f && !f->empty() ? "#" + std::string(*f) : "";
}
std::string port_of(const Url& u) { return u.port() ? std::to_string(*u.port()) : ""; }
std::string hostname_of(const Url& u) { return std::string(u.host().value_or("")); }
std::string host_of(const Url& u) {
  return u.port() ? hostname_of(u) + ":" + port_of(u) : hostname_of(u);
}

// Cases whose expectation differs from what this library produces, with the reason.
const std::map<std::string, std::string>& known_url_differences() {
  static const std::map<std::string, std::string> differences = {};
  return differences;
}

class UrlTestData : public testing::TestWithParam<Case> {};

TEST_P(UrlTestData, MatchesExpectation) {
  const json& t = GetParam().data;
  const std::string input = t.at("input").get<std::string>();
  if (auto it = known_url_differences().find(input); it != known_url_differences().end()) GTEST_SKIP() << it->second;
  std::optional<Url> base;
  if (!t.at("base").is_null()) {
    auto parsed_base = parse_url(t.at("base").get<std::string>());
    ASSERT_TRUE(parsed_base.ok()) << "base: " << parsed_base.error_text();
    base = *parsed_base;
  }
  const auto result = parse_url(input, base ? &*base : nullptr);
  if (t.value("failure", false)) {
    EXPECT_FALSE(result.ok()) << "parsed as " << result->href();
    if (!result.ok()) {
      EXPECT_FALSE(result.error_text().empty());
    }
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error_text();
  const Url& u = *result;
  EXPECT_EQ(u.href(), t.at("href").get<std::string>());
  EXPECT_EQ(std::string(u.scheme()) + ":", t.at("protocol").get<std::string>());
  EXPECT_EQ(u.username(), t.at("username").get<std::string>());
  EXPECT_EQ(u.password(), t.at("password").get<std::string>());
  EXPECT_EQ(host_of(u), t.at("host").get<std::string>());
  EXPECT_EQ(hostname_of(u), t.at("hostname").get<std::string>());
  EXPECT_EQ(port_of(u), t.at("port").get<std::string>());
  EXPECT_EQ(u.pathname(), t.at("pathname").get<std::string>());
  EXPECT_EQ(search_of(u), t.at("search").get<std::string>());
  EXPECT_EQ(hash_of(u), t.at("hash").get<std::string>());
  // A parsed address reads back as itself.
  const auto again = parse_url(u.href());
  ASSERT_TRUE(again.ok()) << again.error_text();
  EXPECT_EQ(again->href(), u.href());
}

INSTANTIATE_TEST_SUITE_P(Wpt, UrlTestData, testing::ValuesIn(cases_of("urltestdata.json")), case_name);

// Cases of toascii.json that this library's Unicode data answers differently, with the reason.
// ICU before 74 (Debian 12 has 72) carries the Unicode 15.0 IDNA mapping table; these cases
// expect the 15.1 table, which maps U+1E9E to U+00DF, ignores U+180E and U+206B, and no longer
// excludes what IDNA2008 did (U+04C0, U+2183, U+2F868). With a newer ICU they run.
const std::map<std::string, std::string>& known_toascii_differences() {
  static const std::string reason = "needs the Unicode 15.1 IDNA mapping table; ICU " U_ICU_VERSION " has an older one";
  if (U_ICU_VERSION_MAJOR_NUM >= 74) {
    static const std::map<std::string, std::string> none;
    return none;
  }
  static const std::map<std::string, std::string> differences = {
      {"look\u180Eout.net", reason}, {"look\u206Bout.net", reason}, {"\u04C0.com", reason},
      {"\U0002F868.com", reason},    {"\u2183.com", reason},        {"\u1E9E.com", reason},
      {"\u1E9E.foo.com", reason},
  };
  return differences;
}

class ToAsciiData : public testing::TestWithParam<Case> {};

// As the data's own harness does: the input is the host of "https://{input}/x".
TEST_P(ToAsciiData, HostOfParsedUrl) {
  const json& t = GetParam().data;
  const std::string input = t.at("input").get<std::string>();
  if (auto it = known_toascii_differences().find(input); it != known_toascii_differences().end()) {
    GTEST_SKIP() << it->second;
  }
  const auto result = parse_url("https://" + input + "/x");
  if (t.at("output").is_null()) {
    EXPECT_FALSE(result.ok()) << "parsed as " << result->href();
    return;
  }
  const std::string expected = t.at("output").get<std::string>();
  ASSERT_TRUE(result.ok()) << result.error_text();
  EXPECT_EQ(result->host(), expected);
  EXPECT_EQ(result->pathname(), "/x");
  EXPECT_EQ(result->href(), "https://" + expected + "/x");
  const auto direct = domain_to_ascii(input);
  ASSERT_TRUE(direct.ok()) << direct.error_text();
  EXPECT_EQ(*direct, expected);
}

INSTANTIATE_TEST_SUITE_P(Wpt, ToAsciiData, testing::ValuesIn(cases_of("toascii.json")), case_name);

class PercentEncodingData : public testing::TestWithParam<Case> {};

// The query and the fragment of a UTF-8 document's address; the data's other encodings concern
// documents in legacy encodings, which this library never parses.
TEST_P(PercentEncodingData, Utf8QueryAndFragment) {
  const json& t = GetParam().data;
  const std::string input = t.at("input").get<std::string>();
  const json& output = t.at("output");
  ASSERT_TRUE(output.contains("utf-8"));
  const std::string expected = output.at("utf-8").get<std::string>();
  const auto result = parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
  ASSERT_TRUE(result.ok()) << result.error_text();
  EXPECT_EQ(search_of(*result), "?" + expected);
  EXPECT_EQ(hash_of(*result), "#" + expected);
}

class PercentEncodingLegacyData : public testing::TestWithParam<Case> {};

TEST_P(PercentEncodingLegacyData, NotApplicable) {
  std::string encodings;
  for (const auto& [encoding, value] : GetParam().data.at("output").items()) {
    if (encoding != "utf-8") encodings += encoding + " ";
  }
  GTEST_SKIP() << "needs a query encoder for " << encodings
               << "(documents in legacy encodings); this library encodes queries as UTF-8 only";
}

INSTANTIATE_TEST_SUITE_P(Wpt, PercentEncodingData, testing::ValuesIn(cases_of("percent-encoding.json")), case_name);

std::vector<Case> legacy_cases() {
  std::vector<Case> cases;
  for (auto& c : cases_of("percent-encoding.json")) {
    if (c.data.at("output").size() > 1) cases.push_back(c);
  }
  return cases;
}
INSTANTIATE_TEST_SUITE_P(Wpt, PercentEncodingLegacyData, testing::ValuesIn(legacy_cases()), case_name);

TEST(WptData, FilesAreThere) {
  EXPECT_GT(cases_of("urltestdata.json").size(), 800U);
  EXPECT_GT(cases_of("toascii.json").size(), 80U);
  EXPECT_GT(cases_of("percent-encoding.json").size(), 5U);
}

}  // namespace
}  // namespace halvix::url
