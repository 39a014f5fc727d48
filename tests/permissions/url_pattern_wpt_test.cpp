// The URL Pattern matcher against the web-platform-tests URL Pattern data.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/permissions/url_pattern.h"
#include "platform/url/url.h"

namespace halvix::permissions {
namespace {

// Cases this matcher does not support, by index in the data file, with the reason.
const std::map<std::size_t, std::string>& unsupported() {
  // Keys are positions in the data file's array, as load_cases numbers them, so they stay right
  // only while the file keeps its order; the count pinned in UrlPatternWptData.Loads flags a
  // changed file.
  static const std::map<std::size_t, std::string> cases = {
      {161, "names beyond ASCII accept every non-ASCII code point, not only identifier characters"},
      {329, "the regular-expression engine keeps an empty iteration of an optional group as \"\""},
      {351, "the regular-expression engine has no set notation"},
      {352, "the regular-expression engine has no set notation"},
      {353, "the regular-expression engine has no set notation"},
      {354, "the regular-expression engine has no set notation"},
  };
  return cases;
}

// nlohmann::json refuses lone UTF-16 surrogates; such escapes become U+FFFD and their cases are
// skipped (a lone surrogate has no UTF-8 form, so no address of ours can hold one).
std::string replace_lone_surrogates(const std::string& text, bool& replaced) {
  static const std::regex pair(R"(\\u[dD][89abAB][0-9a-fA-F]{2}\\u[dD][c-fC-F][0-9a-fA-F]{2})");
  static const std::regex lone(R"(\\u[dD][89a-fA-F][0-9a-fA-F]{2})");
  std::string out;
  std::size_t last = 0;
  // Walks the pairs in order; last marks where the previous pair ended, so each stretch between
  // pairs is cleaned once and the pairs themselves are kept.
  for (std::sregex_iterator it(text.begin(), text.end(), pair), end; it != end; ++it) {
    out += std::regex_replace(text.substr(last, static_cast<std::size_t>(it->position()) - last), lone, "\\ufffd");
    out += it->str();
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  out += std::regex_replace(text.substr(last), lone, "\\ufffd");
  replaced = out != text;
  return out;
}

struct WptCase {
  std::size_t index;
  nlohmann::json data;
  std::string dump;
};

// Returns no cases if the file is missing or does not parse, because parse is called with
// exceptions off and yields a discarded value; the suite then has no instances and Loads fails on
// the count.
std::vector<WptCase> load_cases() {
  std::ifstream in(std::string(HALVIX_TESTDATA) + "/wpt-url/urlpatterntestdata.json");
  std::stringstream buffer;
  buffer << in.rdbuf();
  bool replaced = false;
  auto json = nlohmann::json::parse(replace_lone_surrogates(buffer.str(), replaced), nullptr, false);
  std::vector<WptCase> cases;
  if (json.is_discarded()) return cases;
  // Each case keeps its array index for the unsupported() lookup and its dump for the trace and
  // for spotting replaced surrogates.
  for (std::size_t i = 0; i < json.size(); ++i) cases.push_back({i, json[i], json[i].dump()});
  return cases;
}

const std::vector<WptCase>& cases() {
  // A function-local static, so the file is read once and is ready even when
  // INSTANTIATE_TEST_SUITE_P calls cases() during static initialisation.
  static const std::vector<WptCase> loaded = load_cases();
  return loaded;
}

// Copies only the eight components and baseURL; other keys are ignored, and get<std::string>
// throws if a present field is not a string.
UrlPatternInit to_init(const nlohmann::json& o) {
  UrlPatternInit init;
  auto field = [&](const char* name, std::optional<std::string>& out) {
    if (o.contains(name)) out = o[name].get<std::string>();
  };
  field("protocol", init.protocol);
  field("username", init.username);
  field("password", init.password);
  field("hostname", init.hostname);
  field("port", init.port);
  field("pathname", init.pathname);
  field("search", init.search);
  field("hash", init.hash);
  field("baseURL", init.base_url);
  return init;
}

// Constructs the pattern as the JavaScript constructor would be called with these arguments.
Result<UrlPattern> construct(const nlohmann::json& args) {
  // No arguments builds the pattern from an empty dictionary, as the constructor does.
  if (args.empty()) return UrlPattern::create(UrlPatternInit{});
  const auto& first = args.at(0);
  UrlPatternOptions options;
  std::optional<std::string> base;
  // Arguments after the first are a base URL string, then an options object; other types are
  // skipped, and a misplaced argument gives an Error so cases expecting "error" pass.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].is_string()) {
      // A base URL goes second, and only with a string pattern.
      if (i != 1 || !first.is_string()) return Error{"base URL in the wrong place"};
      base = args[i].get<std::string>();
    } else if (args[i].is_object()) {
      if (i + 1 != args.size()) return Error{"options must come last"};
      options.ignore_case = args[i].value("ignoreCase", false);
    }
  }
  if (first.is_string()) return UrlPattern::create(first.get<std::string>(), base, options);
  return UrlPattern::create(to_init(first), options);
}

// The order must be the UrlComponent order, since an index i both names a component here and is
// cast to UrlComponent and used to index the match result.
constexpr const char* kComponents[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

class UrlPatternWpt : public testing::TestWithParam<std::size_t> {};

TEST_P(UrlPatternWpt, Case) {
  ASSERT_LT(GetParam(), cases().size());
  const WptCase& c = cases()[GetParam()];
  SCOPED_TRACE(c.dump);
  if (c.dump.find("\xEF\xBF\xBD") != std::string::npos) GTEST_SKIP() << "lone UTF-16 surrogate";
  if (auto it = unsupported().find(c.index); it != unsupported().end()) GTEST_SKIP() << it->second;
  const auto& t = c.data;

  auto pattern = construct(t.at("pattern"));
  // An expected_obj of "error" means construction must fail; nothing else is checked.
  if (t.contains("expected_obj") && t["expected_obj"] == "error") {
    EXPECT_FALSE(pattern.ok());
    return;
  }
  ASSERT_TRUE(pattern.ok()) << pattern.error_text();
  if (t.contains("expected_obj")) {
    for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
      if (!t["expected_obj"].contains(kComponents[i])) continue;
      EXPECT_EQ(pattern->component(static_cast<UrlComponent>(i)), t["expected_obj"][kComponents[i]].get<std::string>())
          << kComponents[i];
    }
  }
  if (!t.contains("expected_match") || !t.contains("inputs")) return;

  const auto& inputs = t["inputs"];
  // Starts as an empty optional; each branch below replaces it.
  Result<std::optional<UrlPatternResult>> result = std::optional<UrlPatternResult>();
  if (inputs.empty()) {
    result = pattern->exec(UrlPatternInit{});
  } else if (inputs.at(0).is_string()) {
    std::optional<std::string> base;
    if (inputs.size() > 1) base = inputs[1].get<std::string>();
    result = pattern->exec(inputs[0].get<std::string>(), base);
    // test() on a parsed address must agree with exec().
    if (!base) {
      if (auto parsed = url::parse_url(inputs[0].get<std::string>()); parsed.ok() && result.ok()) {
        EXPECT_EQ(pattern->test(*parsed), result->has_value() ? PatternMatch::Yes : PatternMatch::No);
      }
    }
  } else if (inputs.size() > 1) {
    // A base URL beside a component dictionary is refused as JavaScript throws, so an "error"
    // expectation compares against it.
    result = Error{"a base URL with a component dictionary"};
  } else {
    result = pattern->exec(to_init(inputs[0]));
  }

  const auto& expected = t["expected_match"];
  if (expected == "error") {
    EXPECT_FALSE(result.ok());
    return;
  }
  ASSERT_TRUE(result.ok()) << result.error_text();
  if (expected.is_null()) {
    EXPECT_FALSE(result->has_value());
    return;
  }
  ASSERT_TRUE(result->has_value());
  // A component left out of expected_match must have matched empty input; its groups are {"0": ""}
  // unless the case lists it in exactly_empty_components, in which case they are {}.
  std::vector<std::string> exactly_empty = t.value("exactly_empty_components", std::vector<std::string>{});
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
    const char* name = kComponents[i];
    nlohmann::json want;
    if (expected.contains(name)) {
      want = expected[name];
    } else {
      want = {{"input", ""}, {"groups", nlohmann::json::object()}};
      if (std::find(exactly_empty.begin(), exactly_empty.end(), name) == exactly_empty.end()) {
        want["groups"]["0"] = "";
      }
    }
    const auto& got = (**result)[i];
    EXPECT_EQ(got.input, want.at("input").get<std::string>()) << name;
    nlohmann::json groups = nlohmann::json::object();
    // A group that took no part in the match (nullopt) becomes JSON null, which is how the data
    // writes it.
    for (const auto& [key, value] : got.groups) groups[key] = value ? nlohmann::json(*value) : nlohmann::json();
    EXPECT_EQ(groups, want.at("groups")) << name;
  }
}

// One instance per loaded case; the range is half-open, 0 to size.
INSTANTIATE_TEST_SUITE_P(Data, UrlPatternWpt, testing::Range<std::size_t>(0, cases().size()));

TEST(UrlPatternWptData, Loads) { EXPECT_EQ(cases().size(), 369u); }

}  // namespace
}  // namespace halvix::permissions
