// Host parsing: the ASCII fast path for domains, IDNA for the rest, IP addresses and opaque hosts.
#include "platform/url/host.h"

#include "platform/url/ip_address.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/url.h"

namespace halvix::url::detail {
namespace {

constexpr EncodeSet kForbiddenHost = EncodeSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
// Forbidden domain code points add the C0 controls, "%" and DEL. Bytes from 0x80 come from
// IDNA output only as the failure they are, and are rejected too.
constexpr EncodeSet kForbiddenDomain = kC0ControlSet.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|%", 18));

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

Result<void> append_opaque_host(std::string& out, std::string_view input) {
  for (char c : input) {
    if (kForbiddenHost.contains(static_cast<unsigned char>(c))) return Error{"invalid host character"};
  }
  append_percent_encoded(out, input, kC0ControlSet);
  return ok();
}

// Appends the ASCII domain lower-cased; fails on a forbidden domain code point.
Result<void> append_ascii_domain(std::string& out, std::string_view domain) {
  const std::size_t start = out.size();
  out.append(domain);
  for (std::size_t i = start; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (kForbiddenDomain.contains(b)) return Error{"invalid domain character"};
    if (b >= 'A' && b <= 'Z') out[i] = static_cast<char>(b + 32);
  }
  return ok();
}

}  // namespace

Result<void> append_host(std::string& out, std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return Error{"invalid IPv6 address"};
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return Error{"invalid IPv6 address"};
    out.push_back('[');
    append_ipv6(out, *address);
    out.push_back(']');
    return ok();
  }
  if (!special) return append_opaque_host(out, input);

  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  const std::size_t start = out.size();
  if (is_ascii(domain)) {
    if (domain.empty()) return Error{"empty host"};
    if (auto r = append_ascii_domain(out, domain); !r) return r;
  } else {
    // Only percent-decoding can leave ill-formed UTF-8 here; repaired input arrives well formed.
    std::string text;
    if (!is_valid_utf8(domain)) {
      append_utf8_sanitized(text, domain);
      domain = text;
    }
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return ascii.error();
    if (auto r = append_ascii_domain(out, *ascii); !r) return r;
  }
  const std::string_view host(out.data() + start, out.size() - start);
  if (ends_in_a_number(host)) {
    const auto address = parse_ipv4(host);
    if (!address) return Error{"invalid IPv4 address"};
    out.resize(start);
    append_ipv4(out, *address);
  }
  return ok();
}

}  // namespace halvix::url::detail
