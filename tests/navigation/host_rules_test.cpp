// Host rules: the edition's tables and every rule over tables of addresses.
#include "lib/host_rules.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvix::shell {
namespace {

// Parses an address and records a non-fatal failure if it does not parse, so the test keeps
// running; on failure it returns a default-constructed Url, which can only make the later
// expectations fail.
url::Url parse(const std::string& text) {
  auto parsed = url::parse_url(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error_text());
  return parsed.ok() ? std::move(parsed).value() : url::Url{};
}

// Parsed once, on the first call, into a function-local static; every case with with_app set
// shares this one app address by reference.
const std::optional<url::Url>& app_address() {
  static const std::optional<url::Url> app = parse("https://app.halvix.cloud/");
  return app;
}
// A named empty optional of the same type as app_address(), so the conditional in
// DecideAsTheTableSays picks between two const lvalues and binds a reference without building a
// temporary.
const std::optional<url::Url> kNoApp = std::nullopt;

// Pins the tables by string length rather than by spelling out every row, and spells out only the
// first sign-in row and the first payment row.
TEST(HostTables, HoldTheEditionRowsWithTheirLengths) {
  const HostTables& t = host_tables();
  auto lengths = [](const std::vector<std::string>& rows) {
    std::vector<std::size_t> out;
    for (const auto& r : rows) out.push_back(r.size());
    return out;
  };
  EXPECT_EQ(lengths(t.sign_in_hosts), (std::vector<std::size_t>{19, 20, 17}));
  EXPECT_EQ(lengths(t.identity_page_hosts), (std::vector<std::size_t>{14, 15, 15}));
  EXPECT_EQ(lengths(t.payment_hosts), (std::vector<std::size_t>{8, 19, 16}));
  EXPECT_EQ(t.sign_in_hosts[0], "accounts.google.com");
  EXPECT_EQ(t.payment_hosts[0], "whop.com");

  // The membership suffix is derived from the first payment row: a dot plus its 8 characters,
  // which is why its size is 9.
  EXPECT_EQ(t.membership_domain_suffix, "." + t.payment_hosts[0]);
  EXPECT_EQ(t.membership_domain_suffix.size(), 9u);
  EXPECT_EQ(t.backend_domain_suffix.size(), 12u);
  EXPECT_EQ(t.backend_domain_suffix.front(), '.');
  EXPECT_EQ(t.popup_close_host.size(), 19u);
  EXPECT_TRUE(t.popup_close_host.ends_with(".invalid"));

  // Pools all three tables into one set, so a host repeated within a table or across two tables
  // fails, because insert returns false in second for a duplicate.
  std::set<std::string> all;
  for (const auto* rows : {&t.sign_in_hosts, &t.identity_page_hosts, &t.payment_hosts}) {
    for (const auto& r : *rows) EXPECT_TRUE(all.insert(r).second) << "duplicate row " << r;
  }
}

// One row of the address table: the expected answer of each of the three rules for one address,
// with with_app choosing between the app address and no app address.
struct AddressCase {
  std::string address;
  bool with_app;
  bool in_app;    // is_allowed_in_app
  bool in_place;  // may_navigate_in_place
  bool external;  // is_external_scheme
};

class AddressRules : public ::testing::TestWithParam<AddressCase> {};

// Runs all three rules on the same parsed address, so each row checks every combination at once;
// is_external_scheme takes no app address, so its answer must not depend on with_app.
TEST_P(AddressRules, DecideAsTheTableSays) {
  const AddressCase& c = GetParam();
  const url::Url address = parse(c.address);
  const auto& app = c.with_app ? app_address() : kNoApp;
  EXPECT_EQ(is_allowed_in_app(address, app), c.in_app);
  EXPECT_EQ(may_navigate_in_place(address, app), c.in_place);
  EXPECT_EQ(is_external_scheme(address), c.external);
}

// With an app address, https and mailto count as external while http, file, tel and the local
// schemes do not; in-app membership is narrower than in-place loading, which is open to any https
// page.
INSTANTIATE_TEST_SUITE_P(
    WithAppAddress, AddressRules,
    ::testing::Values(
        // The app host, on any port and in any letter case.
        AddressCase{"https://app.halvix.cloud/dashboard?x=1#y", true, true, true, true},
        AddressCase{"https://app.halvix.cloud:8443/", true, true, true, true},
        AddressCase{"HTTPS://APP.HALVIX.CLOUD/", true, true, true, true},
        // Plain http is neither in the app, nor in place, nor external.
        AddressCase{"http://app.halvix.cloud/", true, false, false, false},
        AddressCase{"about:blank", true, true, true, false},
        AddressCase{"about:srcdoc", true, true, true, false},
        AddressCase{"blob:https://app.halvix.cloud/6c1f0b6e", true, true, true, false},
        AddressCase{"data:text/html,hi", true, true, true, false},
        // Local pages only without an app address.
        AddressCase{"halvix://localhost/index.html", true, false, false, false},
        AddressCase{"asset://localhost/x.png", true, false, false, false},
        AddressCase{"mailto:hello@halvix.cloud", true, false, false, true},
        AddressCase{"file:///etc/hosts", true, false, false, false},
        AddressCase{"tel:+15551234", true, false, false, false},
        // Any https page may load in place; only listed hosts belong in the app.
        AddressCase{"https://example.com/", true, false, true, true},
        AddressCase{"https://accounts.google.com/o/oauth2/auth", true, true, true, true},
        AddressCase{"https://Accounts.YouTube.com/", true, true, true, true},
        AddressCase{"https://appleid.apple.com/auth", true, true, true, true},
        AddressCase{"https://www.google.com/recaptcha", true, false, true, true},
        AddressCase{"https://ssl.gstatic.com/", true, false, true, true},
        // Backend suffix: one character before the dot is enough, the bare suffix is not.
        AddressCase{"https://x.supabase.co/rest", true, true, true, true},
        AddressCase{"https://supabase.co/", true, false, true, true},
        AddressCase{"https://xsupabase.co/", true, false, true, true},
        // Payment hosts and the membership platform's subdomains.
        AddressCase{"https://whop.com/checkout", true, true, true, true},
        AddressCase{"https://hub.whop.com/", true, true, true, true},
        AddressCase{"https://notwhop.com/", true, false, true, true},
        AddressCase{"https://checkout.stripe.com/c/pay", true, true, true, true},
        AddressCase{"https://hooks.stripe.com/", true, true, true, true},
        AddressCase{"https://stripe.com/", true, false, true, true},
        // Marketing site: the apex and www only.
        AddressCase{"https://halvix.cloud/pricing", true, true, true, true},
        AddressCase{"https://www.halvix.cloud/", true, true, true, true},
        AddressCase{"https://blog.halvix.cloud/", true, false, true, true},
        // A look-alike host with non-ASCII letters is compared in its punycode form.
        AddressCase{"https://accounts.g\xD0\xBE\xD0\xBEgle.com/", true, false, true, true}));

// Without an app address the rules flip: https hosts that were in the app become neither in the
// app nor in place but stay external, while the local schemes and about, blob and data pages
// become allowed.
INSTANTIATE_TEST_SUITE_P(
    WithoutAppAddress, AddressRules,
    ::testing::Values(AddressCase{"https://app.halvix.cloud/", false, false, false, true},
                      AddressCase{"https://accounts.google.com/", false, false, false, true},
                      AddressCase{"https://whop.com/", false, false, false, true},
                      AddressCase{"https://x.supabase.co/", false, false, false, true},
                      AddressCase{"halvix://localhost/index.html", false, true, true, false},
                      AddressCase{"asset://localhost/x.png", false, true, true, false},
                      AddressCase{"about:blank", false, true, true, false},
                      AddressCase{"blob:halvix://localhost/1", false, true, true, false},
                      AddressCase{"data:,x", false, true, true, false},
                      AddressCase{"http://localhost:1420/", false, false, false, false},
                      AddressCase{"mailto:x@y.z", false, false, false, true}));

// The two suffixes behave differently on their own: the backend suffix needs at least one
// character before its dot, while the bare membership suffix, the apex row, and any depth of
// subdomain all count as payment hosts. A trailing dot, a near spelling, a payment apex not in the
// table and the empty string are all refused.
TEST(HostRules, BackendSuffixAloneIsRefusedButMembershipSuffixAloneIsPayment) {
  EXPECT_FALSE(is_backend_host(".supabase.co"));
  EXPECT_TRUE(is_backend_host("a.supabase.co"));
  EXPECT_TRUE(is_payment_host(".whop.com"));
  EXPECT_TRUE(is_payment_host("whop.com"));
  EXPECT_TRUE(is_payment_host("a.b.whop.com"));
  EXPECT_TRUE(is_payment_host("checkout.stripe.com"));
  EXPECT_FALSE(is_payment_host("whop.co"));
  EXPECT_FALSE(is_payment_host("whop.com."));
  EXPECT_FALSE(is_payment_host("stripe.com"));
  EXPECT_FALSE(is_payment_host(""));
}

// Expected apex list for one app address: empty, or the host with its leading label dropped
// followed by its www form.
struct ApexCase {
  std::string app_url;
  std::vector<std::string> apex;
};

class ApexHosts : public ::testing::TestWithParam<ApexCase> {};

// apex_hosts is fed only the parsed app address, so port, path and letter case in app_url must not
// change the result.
TEST_P(ApexHosts, FollowTheAppHost) { EXPECT_EQ(apex_hosts(parse(GetParam().app_url)), GetParam().apex); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ApexHosts,
    ::testing::Values(ApexCase{"https://app.halvix.cloud/", {"halvix.cloud", "www.halvix.cloud"}},
                      ApexCase{"https://APP.Halvix.Cloud:8443/x", {"halvix.cloud", "www.halvix.cloud"}},
                      ApexCase{"https://app.a.b/", {"a.b", "www.a.b"}},
                      ApexCase{"https://app./", {}},
                      ApexCase{"https://app.localhost/", {}},
                      ApexCase{"https://app/", {}},
                      ApexCase{"https://myapp.x.com/", {}},
                      ApexCase{"https://www.app.x.com/", {}},
                      ApexCase{"https://127.0.0.1/", {}},
                      // Non-ASCII app hosts give their punycode apex.
                      ApexCase{"https://app.b\xC3\xBC" "cher.de/", {"xn--bcher-kva.de", "www.xn--bcher-kva.de"}}));

// Only the two apex forms match, never the app host itself; with no app address nothing is an apex
// host.
TEST(HostRules, ApexHostNeedsAnAppAddress) {
  EXPECT_TRUE(is_apex_host(app_address(), "halvix.cloud"));
  EXPECT_TRUE(is_apex_host(app_address(), "www.halvix.cloud"));
  EXPECT_FALSE(is_apex_host(app_address(), "app.halvix.cloud"));
  EXPECT_FALSE(is_apex_host(kNoApp, "halvix.cloud"));

  // A typed non-ASCII host matches the punycode apex.
  const std::optional<url::Url> umlaut = parse("https://app.b\xC3\xBC" "cher.de/");
  // The host is written in capital letters and in its non-ASCII form, and it still matches because
  // comparison happens on the lower-cased punycode form.
  EXPECT_TRUE(is_allowed_in_app(parse("https://B\xC3\x9C" "CHER.de/"), umlaut));
  // An ASCII-only near spelling has a different punycode form, so it does not match the apex.
  EXPECT_FALSE(is_allowed_in_app(parse("https://bucher.de/"), umlaut));
}

// The address must be https and its host must equal the app host in any letter case; the port,
// path, query and fragment are ignored.
TEST(HostRules, AppHostIsHttpsOnTheSameHostOnAnyPort) {
  EXPECT_TRUE(is_app_host(parse("https://app.halvix.cloud:444/a?b#c"), app_address()));
  EXPECT_TRUE(is_app_host(parse("https://App.Halvix.Cloud/"), app_address()));
  EXPECT_FALSE(is_app_host(parse("http://app.halvix.cloud/"), app_address()));
  EXPECT_FALSE(is_app_host(parse("wss://app.halvix.cloud/"), app_address()));
  EXPECT_FALSE(is_app_host(parse("https://halvix.cloud/"), app_address()));
  // The comparison is on the whole host, so a longer host that only begins with the app host text
  // is not the app host.
  EXPECT_FALSE(is_app_host(parse("https://app.halvix.cloud.evil.com/"), app_address()));
  // With no app address there is no app host at all.
  EXPECT_FALSE(is_app_host(parse("https://app.halvix.cloud/"), kNoApp));
  // The app address's own scheme is not looked at.
  EXPECT_TRUE(is_app_host(parse("https://app.halvix.cloud/"), parse("http://app.halvix.cloud/")));
}

}  // namespace
}  // namespace halvix::shell
