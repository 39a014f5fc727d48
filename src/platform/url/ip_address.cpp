// IPv4 and IPv6 address parsing and serialisation for hosts.
#include "platform/url/ip_address.h"

#include "platform/url/percent_encoding.h"

namespace halvix::url::detail {
namespace {

// Only ASCII digits count; bytes of other scripts never match.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The IPv4 number parser. Values are capped just above 2^32: anything that large fails anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is never a number, so "1..2" fails through parse_ipv4.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" with nothing after it leaves no digits and yields zero, while a lone "0" stays decimal
  // because the octal branch needs a second character.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // Clamping at 2^33 keeps the multiply from overflowing on long inputs while still exceeding the
  // largest limit parse_ipv4 accepts, 2^32.
  constexpr std::uint64_t kCap = std::uint64_t{1} << 33;
  std::uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_value(c);
    // hex_value accepts hex letters in every radix, so this check is what rejects "9" in octal or
    // "a" in decimal.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kCap) value = kCap;
  }
  return value;
}

}  // namespace

bool ends_in_a_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') {
    host.remove_suffix(1);
    // A single empty label before the dot: "." is not a number.
    if (host.empty()) return false;
  }
  // Only the last label decides: "example.0x1f" ends in a number because "0x1f" parses as hex,
  // while "example.1a" does not.
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  // Both kinds of number (decimal digits, or "0x" and hex) start with a digit.
  if (last.empty() || !is_digit(last.front())) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view host) {
  if (!host.empty() && host.back() == '.' && host.size() > 1) host.remove_suffix(1);
  std::uint64_t numbers[4] = {};
  std::size_t count = 0;
  while (true) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    // Checked before parsing, so a fifth part fails even when it is a valid number.
    if (count == 4) return std::nullopt;
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills the bytes the earlier parts left: with three parts the limit is 2^16, so
  // "192.168.1" gives 0xC0A80001.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  std::uint64_t address = numbers[count - 1];
  // Part i lands in byte 3 - i counting up from the least significant byte.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

void append_ipv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.append(std::to_string((address >> shift) & 0xFF));
    if (shift != 0) out.push_back('.');
  }
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece = 0;
  // compress holds the piece index just after a "::", where the zero run is later inserted.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return std::nullopt;
    // The previous piece's colon was already consumed, so a colon here is the second of "::"; only
    // one "::" is allowed.
    if (input[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth leaves p on a hex digit, which fails below as an
    // unexpected character.
    while (length < 4 && p < n && hex_value(input[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    // A dot means the digits just read begin an embedded IPv4 address; p backs up to reread them
    // as decimal, and two free pieces are needed.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    // A trailing single colon fails, as does any other character after a piece.
    if (at(p) == ':') {
      ++p;
      if (p >= n) return std::nullopt;
    } else if (p < n) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  // For "1::2" the loop leaves [1,0,2,...] with compress 2 and piece 3; one swap moves the 2 to
  // index 7, leaving zeros between.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

void append_ipv6(std::string& out, const Ipv6Address& address) {
  // The first longest run of zero pieces, when it is at least two long.
  std::size_t compress = 8;
  // best starts at 1 so a lone zero piece is never compressed, and the strict comparison keeps the
  // first of equal runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  for (std::size_t i = 0; i < 8; ++i) {
    // The run becomes one colon after the previous piece's own colon, or "::" at the start; a run
    // reaching the end leaves "1::".
    if (i == compress) {
      out.append(i == 0 ? "::" : ":");
      i += best - 1;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    // Leading zero digits are skipped, but shift 0 always writes one, so a zero piece prints "0".
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 15;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHexLower[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

}  // namespace halvix::url::detail
