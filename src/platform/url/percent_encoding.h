// The URL Standard's percent-encode sets, percent-encoding and percent-decoding.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace halvix::url::detail {

// One flag per byte: set when the byte must be percent-encoded. Bytes 0x7F and up are in every
// set built from c0_control(). A plain byte table: one load per input byte on the hot paths.
class EncodeSet {
 public:
  constexpr bool contains(unsigned char c) const { return flags_[c]; }

  static constexpr EncodeSet c0_control() {
    EncodeSet s;
    for (unsigned c = 0; c < 0x20; ++c) s.flags_[c] = true;
    for (unsigned c = 0x7F; c < 0x100; ++c) s.flags_[c] = true;
    return s;
  }
  constexpr EncodeSet with(std::string_view chars) const {
    EncodeSet s = *this;
    for (char c : chars) s.flags_[static_cast<unsigned char>(c)] = true;
    return s;
  }

 private:
  std::array<bool, 256> flags_{};
};

inline constexpr EncodeSet kC0ControlSet = EncodeSet::c0_control();
inline constexpr EncodeSet kFragmentSet = kC0ControlSet.with(" \"<>`");
inline constexpr EncodeSet kQuerySet = kC0ControlSet.with(" \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = kQuerySet.with("'");
inline constexpr EncodeSet kPathSet = kQuerySet.with("?^`{}");
inline constexpr EncodeSet kUserinfoSet = kPathSet.with("/:;=@[\\]|");
inline constexpr EncodeSet kComponentSet = kUserinfoSet.with("$%&+,");
inline constexpr EncodeSet kFormSet = kComponentSet.with("!'()~");

inline constexpr char kHexUpper[] = "0123456789ABCDEF";

inline void append_percent_encoded_byte(std::string& out, unsigned char c) {
  const char escaped[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 15]};
  out.append(escaped, 3);
}

// Appends input to out, percent-encoding every byte in set. Input is UTF-8, so encoding its
// bytes is the same as encoding its code points' UTF-8 forms.
inline void append_percent_encoded(std::string& out, std::string_view input, const EncodeSet& set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (!set.contains(c)) continue;
    out.append(input.data() + run, i - run);
    append_percent_encoded_byte(out, c);
    run = i + 1;
  }
  out.append(input.data() + run, input.size() - run);
}

// The value of an ASCII hex digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when some byte is below 0x20 or above 0x7F; eight bytes at a time.
inline bool has_control_or_non_ascii(std::string_view input) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::size_t i = 0;
  for (; i + 8 <= input.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, input.data() + i, 8);
    // High bit set, or (for bytes below 0x80) below 0x20.
    if (((word | ((word - kOnes * 0x20) & ~word)) & kHigh) != 0) return true;
  }
  for (; i < input.size(); ++i) {
    const auto c = static_cast<unsigned char>(input[i]);
    if (c < 0x20 || c >= 0x80) return true;
  }
  return false;
}

// Percent-decodes bytes: "%" with two hex digits becomes that byte, anything else stays.
std::string percent_decode(std::string_view input);

// Appends input to out with every ill-formed UTF-8 sequence replaced by U+FFFD
// (maximal subparts, as the Encoding Standard's UTF-8 decoder does).
void append_utf8_sanitized(std::string& out, std::string_view input);
bool is_valid_utf8(std::string_view input);

}  // namespace halvix::url::detail
