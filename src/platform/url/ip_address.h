// IPv4 and IPv6 host parsing and serialisation by the URL Standard's rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvix::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// True when the last dot-separated label (a trailing empty one ignored) is a number, which
// makes the host an IPv4 address or a failure.
bool ends_in_a_number(std::string_view host);
// The IPv4 parser: decimal, octal ("0" prefix) and hex ("0x") parts, one to four of them.
std::optional<std::uint32_t> parse_ipv4(std::string_view host);
void append_ipv4(std::string& out, std::uint32_t address);

// The IPv6 parser for the text between the brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Lower-case hex pieces with the first longest run of two or more zero pieces as "::".
void append_ipv6(std::string& out, const Ipv6Address& address);

}  // namespace halvix::url::detail
