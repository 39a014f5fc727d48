// Exact texts of the link interceptor, the popup close script and the user agent.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/link_interceptor.h"
#include "lib/media_permission.h"
#include "lib/sign_in_popup.h"

namespace halvix::shell {
namespace {

// Same helper as in the other suites: records a parse failure and returns an empty Url so the test
// goes on.
url::Url parse(const std::string& text) {
  auto parsed = url::parse_url(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? std::move(parsed).value() : url::Url{};
}

// Starts with one empty line, so text without a newline gives one line and each newline adds one.
// For example, "a\nb" gives {"a", "b"}, and a trailing newline leaves an empty last line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out(1);
  for (const char c : text) {
    if (c == '\n') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

// The own list is the app host, its apex hosts and the payment rows. The script returns early
// unless it is in the top frame on an own host or a membership subdomain. Plain left clicks on
// mailto links, or on https links outside the inside list and both suffixes, are stopped and
// reopened through window.open.
TEST(LinkInterceptor, FillsTheTemplateForTheHalvixApp) {
  const std::string expected =
      "(function () {\n"
      "  var own = [\"app.halvix.cloud\",\"halvix.cloud\",\"www.halvix.cloud\",\"whop.com\",\"checkout.stripe.com\","
      "\"hooks.stripe.com\"];\n"
      "  if (window.top !== window || (own.indexOf(location.host) < 0 && !/\\.whop\\.com$/.test(location.host))) "
      "return;\n"
      "  var inside = [\"app.halvix.cloud\",\"halvix.cloud\",\"www.halvix.cloud\",\"whop.com\",\"checkout.stripe.com\","
      "\"hooks.stripe.com\",\"accounts.google.com\",\"accounts.youtube.com\",\"appleid.apple.com\",\"whop.com\","
      "\"checkout.stripe.com\",\"hooks.stripe.com\"];\n"
      "  document.addEventListener(\"click\", function (e) {\n"
      "    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;\n"
      "    var a = e.target && e.target.closest ? e.target.closest(\"a[href]\") : null;\n"
      "    if (!a) return;\n"
      "    var u; try { u = new URL(a.href, location.href); } catch (_) { return; }\n"
      "    if (u.protocol === \"mailto:\" || (u.protocol === \"https:\" && inside.indexOf(u.host) < 0 && "
      "!/\\.supabase\\.co$/.test(u.host) && !/\\.whop\\.com$/.test(u.host))) {\n"
      "      e.preventDefault(); e.stopPropagation(); window.open(u.href, \"_blank\");\n"
      "    }\n"
      "  }, true);\n"
      "})();";
  const std::string script = build_link_interceptor_script(parse("https://app.halvix.cloud/"));
  EXPECT_EQ(script, expected);
  // The script has 13 newlines, so lines_of gives 14 lines.
  EXPECT_EQ(lines_of(script).size(), 14u);
}

TEST(LinkInterceptor, AppHostWithoutApexListsNoMarketingHosts) {
  // The port is not part of the host text; "app.localhost" has no apex hosts.
  const auto lines = lines_of(build_link_interceptor_script(parse("https://app.localhost:8443/")));
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[1],
            "  var own = [\"app.localhost\",\"whop.com\",\"checkout.stripe.com\",\"hooks.stripe.com\"];");
  EXPECT_EQ(lines[3],
            "  var inside = [\"app.localhost\",\"whop.com\",\"checkout.stripe.com\",\"hooks.stripe.com\","
            "\"accounts.google.com\",\"accounts.youtube.com\",\"appleid.apple.com\",\"whop.com\","
            "\"checkout.stripe.com\",\"hooks.stripe.com\"];");
}

// Each host is wrapped in double quotes, with backslash and double quote escaped by a backslash;
// an empty host becomes two quotes and an empty input gives an empty list.
TEST(LinkInterceptor, QuotesEscapeBackslashesAndDoubleQuotes) {
  EXPECT_EQ(quote_hosts({"app.halvix.cloud", "a\"b", "c\\d", ""}),
            (std::vector<std::string>{"\"app.halvix.cloud\"", "\"a\\\"b\"", "\"c\\\\d\"", "\"\""}));
  EXPECT_TRUE(quote_hosts({}).empty());
}

// The script turns a popup's window.close into a navigation to the close host, which the popup's
// navigation handler takes as the signal to close; pages in the top frame without an opener are
// left alone.
TEST(PopupCloseScript, IsTheExactSixLines) {
  const std::string expected =
      "(function () {\n"
      "  // Popups only: on macOS this script also lands in the main window (it shares the popup's script "
      "controller), which\n"
      "  // has no opener.\n"
      "  if (window.top !== window || !window.opener) return;\n"
      "  window.close = function () { location.href = \"https://popup-close.invalid/\"; };\n"
      "})();";
  EXPECT_EQ(popup_close_script(), expected);
  // The size pins the text down to every space and newline.
  EXPECT_EQ(popup_close_script().size(), 295u);
}

TEST(UserAgent, IsDesktopSafari) {
  EXPECT_EQ(SAFARI_USER_AGENT,
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.5 "
            "Safari/605.1.15");
  // The length pins the exact string, so any edit to the user agent shows here.
  EXPECT_EQ(SAFARI_USER_AGENT.size(), 117u);
}

}  // namespace
}  // namespace halvix::shell
