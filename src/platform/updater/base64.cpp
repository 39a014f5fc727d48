// Strict base64 decoding for minisign data.
#include "platform/updater/base64.h"

#include <array>
#include <cstdint>

namespace halvix::updater {
namespace {

// Every byte maps to its 6-bit value, or to -1 when it is outside the alphabet; '=' is among
// those, so it is only ever accepted by the padding branch of decode_base64.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string invalid_byte(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

// Works in groups of four symbols, packing them into 24 bits of acc. For example, "TWE=" gives acc
// 0x4D6100, and the one pad drops the low byte, so the output is "Ma". Empty input passes every
// check and decodes to an empty string.
Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return make_error("Invalid input length.");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t acc = 0;
    int pad = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const auto c = static_cast<unsigned char>(text[i + j]);
      // '=' counts as padding only in the third or fourth place of the final group; anywhere else
      // it reaches the table lookup below and is rejected.
      if (c == '=' && last && j >= 2) {
        ++pad;
        acc <<= 6;
        continue;
      }
      // pad > 0 here rejects a symbol after '=', as in "AB=C".
      if (pad > 0 || kTable[c] < 0) return make_error(invalid_byte(c, i + j));
      acc = (acc << 6) | static_cast<std::uint32_t>(kTable[c]);
    }
    // Bits below the padding must be zero, so each text has exactly one decoding.
    if ((pad == 1 && (acc & 0xFF) != 0) || (pad == 2 && (acc & 0xFFFF) != 0))
      return make_error("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[i + 3 - pad])) +
                        ", offset " + std::to_string(i + 3 - pad) + ".");
    out.push_back(static_cast<char>((acc >> 16) & 0xFF));
    // Each pad drops one output byte: one pad leaves two bytes, two pads leave one.
    if (pad < 2) out.push_back(static_cast<char>((acc >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(acc & 0xFF));
  }
  return out;
}

}  // namespace halvix::updater
