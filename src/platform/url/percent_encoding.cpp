// Percent-decoding and UTF-8 repair for the URL parser and the form-urlencoded parser.
#include "platform/url/percent_encoding.h"

namespace halvix::url::detail {

// Each "%" followed by two hex digits becomes one byte, and any other byte is copied as is, so the
// output is never longer than the input. For example, "%2F" gives 2 * 16 + 15 = 47, which is '/'.
std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A "%" needs two more bytes after it. "%4" at the end, or "%zz" (where hex_value gives -1),
    // passes through literally.
    if (input[i] == '%' && i + 2 < input.size()) {
      const int hi = hex_value(input[i + 1]);
      const int lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(input[i]);
  }
  return out;
}

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at input[i], or 0 when it is ill-formed; on failure
// *consumed is the length of the maximal subpart to replace with one U+FFFD.
std::size_t utf8_sequence(std::string_view input, std::size_t i, std::size_t* consumed) {
  const auto b = static_cast<unsigned char>(input[i]);
  std::size_t needed = 0;
  // These bounds apply to the first continuation byte only; the loop resets them to 0x80..0xBF
  // after it.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    // Starting at 0xA0 rules out overlong three-byte forms, and stopping at 0x9F rules out
    // surrogates.
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    // Starting at 0x90 rules out overlong four-byte forms, and stopping at 0x8F keeps the result
    // at or below U+10FFFF.
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    *consumed = 1;
    return 0;
  }
  std::size_t j = 1;
  for (; j <= needed; ++j) {
    if (i + j >= input.size()) break;
    const auto c = static_cast<unsigned char>(input[i + j]);
    if (c < lower || c > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  // Truncation example: with E2 82 at the end of the input, j stops at 2 with needed 2, so both
  // bytes become a single replacement.
  if (j > needed) return needed + 1;
  *consumed = j;
  return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view input) {
  for (std::size_t i = 0; i < input.size();) {
    // ASCII bytes skip the call; consumed is not needed because any failure returns at once.
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence(input, i, &consumed);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_utf8_sanitized(std::string& out, std::string_view input) {
  for (std::size_t i = 0; i < input.size();) {
    std::size_t consumed = 0;
    const std::size_t n = utf8_sequence(input, i, &consumed);
    if (n == 0) {
      out.append(kReplacement);
      // consumed is at least 1 on every failure path, so the loop always advances.
      i += consumed;
    } else {
      out.append(input.substr(i, n));
      i += n;
    }
  }
}

}  // namespace halvix::url::detail
