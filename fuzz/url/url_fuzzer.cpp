// Fuzzes the URL parser: no crash, and every parsed address re-parses to the same href. The input
// as a domain converts to ASCII as ICU converts the whole name at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "icu_reference.h"
#include "platform/url/url.h"

namespace {

using halvix::url::parse_url;
using halvix::url::Url;

void check_reparses(const Url& url) {
  const auto again = parse_url(url.href());
  if (!again.ok() || again->href() != url.href()) {
    std::fprintf(stderr, "not idempotent: %s -> %s\n", url.href().c_str(),
                 again.ok() ? again->href().c_str() : again.error_text().c_str());
    std::abort();
  }
  // The components tile the href the way the accessors say.
  const auto query = url.query();
  const auto fragment = url.fragment();
  if (url.scheme() != again->scheme() || url.host() != again->host() || url.port() != again->port() ||
      url.pathname() != again->pathname() || query != again->query() || fragment != again->fragment() ||
      url.username() != again->username() || url.password() != again->password()) {
    std::fprintf(stderr, "components differ after re-parse: %s\n", url.href().c_str());
    std::abort();
  }
}

// An ASCII name is only lower-cased, without ICU; any other must come out as ICU has it.
void check_domain_as_whole_name(std::string_view text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return;
  const auto expected = halvix::url::test::icu_to_ascii(std::string(text));
  const auto actual = halvix::url::domain_to_ascii(text);
  if (actual.ok() != expected.has_value() || (expected && *actual != *expected)) {
    std::fprintf(stderr, "domain to ASCII differs from ICU: %s\n", actual.ok() ? actual->c_str() : "refused");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_domain_as_whole_name(text);

  if (const auto url = parse_url(text); url.ok()) check_reparses(*url);

  // The first line as a base for the rest.
  const std::size_t newline = text.find('\n');
  if (newline != std::string_view::npos) {
    if (const auto base = parse_url(text.substr(0, newline)); base.ok()) {
      if (const auto url = parse_url(text.substr(newline + 1), &*base); url.ok()) check_reparses(*url);
    }
  }

  // Decoding yields valid UTF-8 pairs that survive encoding and decoding unchanged.
  const auto pairs = halvix::url::decode_query(text);
  if (halvix::url::decode_query(halvix::url::encode_query(pairs)) != pairs) {
    std::fprintf(stderr, "form-urlencoded round trip failed\n");
    std::abort();
  }

  // Query rewriting keeps the address parseable and leaves path and fragment alone.
  if (auto url = parse_url(text); url.ok() && !url->has_opaque_path()) {
    Url rewritten = *url;
    auto rewriter = halvix::url::rewrite_query(rewritten);
    rewriter.clear();
    for (const auto& pair : pairs) rewriter.append_pair(pair.name, pair.value);
    rewriter.finish();
    if (rewritten.pathname() != url->pathname() || rewritten.fragment() != url->fragment()) std::abort();
    check_reparses(rewritten);
  }
  return 0;
}
