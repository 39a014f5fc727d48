// The Url accessors and error texts for the addresses this application meets.
#include <gtest/gtest.h>

#include "platform/url/url.h"

namespace halvix::url {
namespace {

TEST(ParseUrl, TypicalAppAddressComponents) {
  // The input mixes an uppercase scheme and host, credentials, the default https port and dot
  // segments. Scheme and host come back lowercase, while username and password keep their case.
  // ":443" is dropped, so port() is nullopt, and "/path/./to/../page" collapses to "/path/page".
  const auto u = parse_url("HTTPS://User:Pw@App.Halvix.Cloud:443/path/./to/../page?x=1&y=two#frag");
  ASSERT_TRUE(u.ok()) << u.error_text();
  EXPECT_EQ(u->href(), "https://User:Pw@app.halvix.cloud/path/page?x=1&y=two#frag");
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->username(), "User");
  EXPECT_EQ(u->password(), "Pw");
  EXPECT_EQ(u->host(), "app.halvix.cloud");
  EXPECT_EQ(u->port(), std::nullopt);
  EXPECT_EQ(u->pathname(), "/path/page");
  EXPECT_EQ(u->query(), "x=1&y=two");
  EXPECT_EQ(u->fragment(), "frag");
  EXPECT_TRUE(u->is_special());
  EXPECT_FALSE(u->has_opaque_path());
  EXPECT_EQ(url_host(*u), "app.halvix.cloud");
  EXPECT_EQ(url_query(*u), "x=1&y=two");
}

TEST(ParseUrl, HostsInTheirSerialisedForm) {
  struct Case {
    const char* input;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
  };
  // Each row pairs an input with its serialised host and port. A non-ASCII label becomes its
  // punycode form, "0x7f.1" reads as an IPv4 address, and the long IPv6 zero run compresses to
  // "::1". Port 80 on http reads as nullopt, while 8443 stays. file has an empty host; about,
  // mailto, data and blob have none.
  const Case cases[] = {
      {"https://B\u00FCcher.example:8443/", "xn--bcher-kva.example", 8443},
      {"http://0x7f.1/", "127.0.0.1", std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]:80/", "[::1]", std::nullopt},
      {"halvix://localhost/index.html", "localhost", std::nullopt},
      {"file:///etc/hosts", "", std::nullopt},
      {"about:blank", std::nullopt, std::nullopt},
      {"mailto:someone@example.com", std::nullopt, std::nullopt},
      {"data:text/plain,hi", std::nullopt, std::nullopt},
      {"blob:https://app.halvix.cloud/1234", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto u = parse_url(c.input);
    ASSERT_TRUE(u.ok()) << c.input << ": " << u.error_text();
    EXPECT_EQ(url_host(*u), c.host) << c.input;
    EXPECT_EQ(u->port(), c.port) << c.input;
  }
}

TEST(ParseUrl, OpaquePaths) {
  // "tel:" has no "//" after it, so everything after the colon, spaces included, is an opaque path
  // and there is no host.
  const auto u = parse_url("tel:+1 555 0100");
  ASSERT_TRUE(u.ok());
  EXPECT_TRUE(u->has_opaque_path());
  EXPECT_FALSE(u->is_special());
  EXPECT_EQ(u->pathname(), "+1 555 0100");
  EXPECT_EQ(u->host(), std::nullopt);
}

TEST(ParseUrl, ErrorsCarryADisplayText) {
  const auto relative = parse_url("/index.html");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error_text(), "relative URL without a base");
  // The inputs fail in different places: no host, a space inside the host, an unclosed IPv6
  // bracket, a port above 65535, an IPv4 part above 255, and a host label made of escaped bytes.
  for (const char* bad : {"https://", "https://exa mple.com/", "http://[::1/", "http://host:65536/", "http://1.2.3.256/",
                          "https://\xE2\x80\x8D.example/"}) {
    const auto r = parse_url(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_FALSE(r.error_text().empty()) << bad;
  }
}

TEST(ParseUrl, RelativeAgainstABase) {
  const auto base = parse_url("https://app.halvix.cloud/a/b/c?q#f");
  ASSERT_TRUE(base.ok());
  // From the base path "/a/b/c", "../d" drops "c" and then "b", giving "/a/d". A query-only
  // reference keeps the path and drops the fragment. A fragment-only one keeps path and query.
  // "//" keeps only the scheme. An empty reference drops just the fragment.
  EXPECT_EQ(parse_url("../d", &*base)->href(), "https://app.halvix.cloud/a/d");
  EXPECT_EQ(parse_url("?n", &*base)->href(), "https://app.halvix.cloud/a/b/c?n");
  EXPECT_EQ(parse_url("#g", &*base)->href(), "https://app.halvix.cloud/a/b/c?q#g");
  EXPECT_EQ(parse_url("//other.example", &*base)->href(), "https://other.example/");
  EXPECT_EQ(parse_url("", &*base)->href(), "https://app.halvix.cloud/a/b/c?q");
}

TEST(ParseUrl, InvalidUtf8InputIsRepairedNotRejected) {
  // Each lone or truncated byte sequence becomes one U+FFFD, written as its percent-encoded UTF-8
  // bytes %EF%BF%BD in path, query and fragment alike.
  const auto u = parse_url("https://h.example/\xFF?\xC3#\xE2\x82");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u->href(), "https://h.example/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

// Bytes on either side of a removed tab or newline stay apart: each is repaired on its own.
TEST(ParseUrl, InvalidUtf8IsRepairedBeforeTabsAndNewlinesGo) {
  // Repair runs before the tab is removed. The lead byte and the following byte are therefore
  // judged separately, and each becomes its own %EF%BF%BD.
  const auto path = parse_url("http://h/\xC3\t\xA9");
  ASSERT_TRUE(path.ok()) << path.error_text();
  EXPECT_EQ(path->pathname(), "/%EF%BF%BD%EF%BF%BD");
  // In the path, CRLF splits a three-byte lead from its two continuation bytes, giving three
  // replacements. In the query, the newline splits a pair, giving two.
  const auto crlf = parse_url("http://h/\xE6\r\n\x97\xA5?\xC3\n\xA9");
  ASSERT_TRUE(crlf.ok()) << crlf.error_text();
  EXPECT_EQ(crlf->href(), "http://h/%EF%BF%BD%EF%BF%BD%EF%BF%BD?%EF%BF%BD%EF%BF%BD");
  // Joined, these bytes would spell a valid international host.
  EXPECT_FALSE(parse_url("http://\xE6\n\x97\xA5.com/").ok());
  // Unsplit, the same three bytes form one character, and the host comes back in punycode.
  EXPECT_EQ(parse_url("http://\xE6\x97\xA5.com/")->host(), "xn--wgv.com");
}

TEST(SetQuery, ReplacesOnlyTheQuery) {
  auto u = *parse_url("https://h.example/p?old#frag");
  // A space given to set_query is encoded as %20. nullopt removes the "?", while an empty string
  // keeps a bare "?", and query() then returns "" rather than nullopt.
  u.set_query("a=b c");
  EXPECT_EQ(u.href(), "https://h.example/p?a=b%20c#frag");
  u.set_query(std::nullopt);
  EXPECT_EQ(u.href(), "https://h.example/p#frag");
  u.set_query("");
  EXPECT_EQ(u.href(), "https://h.example/p?#frag");
  EXPECT_EQ(u.query(), "");
  EXPECT_EQ(u.pathname(), "/p");
  // The edited Url must equal the Url parsed from its own href, so setting the query leaves
  // nothing that serialises differently.
  EXPECT_EQ(u, *parse_url(u.href()));
}

}  // namespace
}  // namespace halvix::url
