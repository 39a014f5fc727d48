// The first-run address, the query rebuild, and the first-run step's four cases on real files.
#include "lib/first_run.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace halvix::testing {
namespace {

url::Url app_url() { return url::parse_url(kAppAddress).value(); }

// Starts from test_context and removes the desktop-web entry. A discarded JSON value stands for
// "no entry", so the entry is only put back when a real value is given.
platform::BuiltInContext context_with(nlohmann::json desktop_web) {
  auto context = test_context();
  context.config.plugins.erase("desktop-web");
  if (!desktop_web.is_discarded()) context.config.plugins["desktop-web"] = std::move(desktop_web);
  return context;
}

// Builds the first-run address against the app address and yields its href, or nullopt when
// build_first_run_url returns none, so each case compares one optional string.
std::optional<std::string> first_run_href(nlohmann::json desktop_web) {
  auto address = shell::build_first_run_url(context_with(std::move(desktop_web)), app_url());
  if (!address) return std::nullopt;
  return address->href();
}

// Wraps a page in the object form {"firstRun": page} that the desktop-web entry takes.
nlohmann::json first_run(const std::string& page) { return {{"firstRun", page}}; }

TEST(FirstRunUrl, RebuildsTheQueryWithOneUtmMediumAtTheEnd) {
  struct Case {
    const char* page;
    const char* expected;
  };
  // Every existing utm_medium is dropped, whether it appears anywhere, repeatedly or empty, and
  // one "utm_medium=mac" goes last. A missing or empty query gains one before any fragment. %20
  // and "+" both come back as "+". "~" becomes %7E, while "*-._" and the existing %2F%3D stay.
  // Empty pieces vanish and bare names gain "=". A name decoding to utm_medium is dropped; other
  // letter cases stay.
  const Case cases[] = {
      {kFirstRunPage, "https://halvix.cloud/quiz?utm_source=desktop&utm_campaign=hlv-desktop&utm_medium=mac"},
      {"https://halvix.cloud/quiz?utm_medium=web&a=1&utm_medium=x&b=2&utm_medium=",
       "https://halvix.cloud/quiz?a=1&b=2&utm_medium=mac"},
      {"https://halvix.cloud/quiz?utm_medium=mac", "https://halvix.cloud/quiz?utm_medium=mac"},
      {"https://halvix.cloud/quiz", "https://halvix.cloud/quiz?utm_medium=mac"},
      {"https://halvix.cloud/quiz?", "https://halvix.cloud/quiz?utm_medium=mac"},
      {"https://halvix.cloud/quiz#start", "https://halvix.cloud/quiz?utm_medium=mac#start"},
      {"https://halvix.cloud/quiz?a=1#start", "https://halvix.cloud/quiz?a=1&utm_medium=mac#start"},
      {"https://halvix.cloud/quiz?q=a%20b+c", "https://halvix.cloud/quiz?q=a+b+c&utm_medium=mac"},
      {"https://halvix.cloud/quiz?t=a~b&s=%2F%3D*-._", "https://halvix.cloud/quiz?t=a%7Eb&s=%2F%3D*-._&utm_medium=mac"},
      {"https://halvix.cloud/quiz?flag&&x=1&", "https://halvix.cloud/quiz?flag=&x=1&utm_medium=mac"},
      {"https://halvix.cloud/quiz?utm%5Fmedium=web&a=1", "https://halvix.cloud/quiz?a=1&utm_medium=mac"},
      // The name decodes to "utm_medium=x", which is another name.
      {"https://halvix.cloud/quiz?utm_medium%3Dx", "https://halvix.cloud/quiz?utm_medium%3Dx=&utm_medium=mac"},
      {"https://halvix.cloud/quiz?UTM_MEDIUM=web&Utm_Medium=x",
       "https://halvix.cloud/quiz?UTM_MEDIUM=web&Utm_Medium=x&utm_medium=mac"},
      {"https://halvix.cloud/quiz?name=%C3%A9t%C3%A9", "https://halvix.cloud/quiz?name=%C3%A9t%C3%A9&utm_medium=mac"},
      {"https://www.halvix.cloud/start", "https://www.halvix.cloud/start?utm_medium=mac"},
  };
  // The comparison is on exact href text, so both the order of pairs and their encoding must
  // match.
  for (const auto& c : cases) EXPECT_EQ(first_run_href(first_run(c.page)), std::optional<std::string>(c.expected)) << c.page;
}

TEST(FirstRunUrl, UnusableSettingGivesNone) {
  const nlohmann::json none = nlohmann::json::value_t::discarded;
  struct Case {
    const char* name;
    nlohmann::json desktop_web;
  };
  const Case cases[] = {
      {"no desktop-web entry", none},
      {"desktop-web not an object", "https://halvix.cloud/quiz"},
      {"no firstRun member", nlohmann::json::object({{"firstrun", "https://halvix.cloud/quiz"}})},
      {"firstRun not a string", nlohmann::json{{"firstRun", 42}}},
      {"firstRun an array", nlohmann::json{{"firstRun", {"https://halvix.cloud/quiz"}}}},
      {"does not parse", first_run("https://")},
      {"relative", first_run("/quiz")},
      {"http", first_run("http://halvix.cloud/quiz")},
      {"own scheme", first_run("halvix://localhost/index.html")},
      {"foreign host", first_run("https://example.com/quiz")},
      {"look-alike host", first_run("https://halvix.cloud.example.com/quiz")},
  };
  for (const auto& c : cases) EXPECT_EQ(first_run_href(c.desktop_web), std::nullopt) << c.name;
}

TEST(FirstRunUrl, QueryPairsExceptUtmMedium) {
  using P = url::QueryPair;
  // An empty query gives no pairs. In the longer one, both utm_medium forms go and the empty piece
  // between "&&" is skipped. Only the first "=" splits, so c keeps "1=2". "+" decodes to a space
  // and %2B to "+". The name %FF becomes U+FFFD.
  EXPECT_EQ(shell::query_pairs_except_utm_medium(""), std::vector<P>{});
  EXPECT_EQ(shell::query_pairs_except_utm_medium("utm_medium=a&&b&c=1=2&utm_medium&d=%41+%2B&%FF=x"),
            (std::vector<P>{{"b", ""}, {"c", "1=2"}, {"d", "A +"}, {"\xEF\xBF\xBD", "x"}}));
}

// ---- The step itself, on real files ------------------------------------------------------------

class FirstRunStep : public ::testing::Test {
 protected:
  // Each build replaces memory_ with a new backend, so successive run_step calls share only the
  // configuration folder on disk.
  platform::AppHandle build(platform::BuiltInContext context = test_context()) {
    memory_ = std::make_shared<platform::MemoryBackend>();
    return build_test_app(platform::new_application_builder(memory_), memory_, std::move(context)).app;
  }

  // Runs the step and yields the start address it leaves in the window settings.
  std::string run_step(platform::BuiltInContext context = test_context()) {
    auto app = build(std::move(context));
    auto settings = main_window_settings();
    shell::run_first_run_step(app, app_url(), settings);
    // settings.url is a variant. When it holds a Url, its href is returned; otherwise a
    // placeholder is returned that equals neither address.
    const auto* external = std::get_if<url::Url>(&settings.url);
    return external ? external->href() : "(application page)";
  }

  TempConfigHome home;
  std::shared_ptr<platform::MemoryBackend> memory_;
};

TEST_F(FirstRunStep, FollowsTheMarkerAndTheWindowStateFile) {
  const std::string first_run_address =
      "https://halvix.cloud/quiz?utm_source=desktop&utm_campaign=hlv-desktop&utm_medium=mac";
  struct Case {
    const char* name;
    bool state_file;
    bool marker;
    std::string start;
  };
  // Only a missing state file together with a missing marker opens the first-run page; either file
  // alone counts as an earlier run. The marker is written as "1" when absent and kept as it was
  // otherwise.
  const Case cases[] = {
      {"first start", false, false, first_run_address},
      {"ran before the marker existed", true, false, kAppAddress},
      {"marker only", false, true, kAppAddress},
      {"both", true, true, kAppAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // fresh repoints XDG_CONFIG_HOME at its own folder for this iteration, so each case starts
    // with only the files it writes.
    TempConfigHome fresh;
    if (c.state_file) fresh.write(".window-state.json", "{}");
    if (c.marker) fresh.write(".first-run-done", "earlier");  // an existing marker is never rewritten
    EXPECT_EQ(run_step(), c.start);
    EXPECT_EQ(fresh.read(".first-run-done"), c.marker ? "earlier" : "1");
  }
}

TEST_F(FirstRunStep, SecondStartOpensTheAppAddress) {
  // The first call writes the marker in home's folder, so the second call sees it and opens the
  // app address.
  EXPECT_NE(run_step(), kAppAddress);
  EXPECT_EQ(run_step(), kAppAddress);
  EXPECT_EQ(home.read(".first-run-done"), "1");
}

TEST_F(FirstRunStep, WritesTheMarkerEvenWithoutAFirstRunAddress) {
  auto context = test_context();
  // A foreign-host page gives no first-run address, so the app address opens, yet the marker is
  // still written.
  context.config.plugins["desktop-web"] = first_run("https://example.com/quiz");
  EXPECT_EQ(run_step(context), kAppAddress);
  EXPECT_EQ(home.read(".first-run-done"), "1");
}

TEST_F(FirstRunStep, FolderThatCannotBeCreatedIsIgnored) {
  // The configuration folder's parent is a regular file, so neither folder nor marker can exist.
  const auto blocker = home.root() / "blocker";
  // With a regular file at blocker, no folder can be created beneath it. The step still chooses
  // the first-run page, and nothing appears under blocker.
  std::ofstream(blocker) << "x";
  ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
  EXPECT_NE(run_step(), kAppAddress) << "the first-run page still opens";
  EXPECT_FALSE(std::filesystem::exists(blocker / kIdentifier));
}

}  // namespace
}  // namespace halvix::testing
