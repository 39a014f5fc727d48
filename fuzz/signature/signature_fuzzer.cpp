// Fuzzes the minisign texts: the signature file (as text and as the feed's base64 of it) and the
// public-key file. A signature that reads is written again in its own form and reads the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/updater/minisign.h"

namespace {

using halvix::updater::MinisignSignature;

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

template <class A>
std::string_view bytes_of(const A& array) {
  return {reinterpret_cast<const char*>(array.data()), array.size()};
}

std::string written(const MinisignSignature& s) {
  const std::string sig = std::string(bytes_of(s.algorithm)) + std::string(bytes_of(s.key_id)) +
                          std::string(bytes_of(s.signature));
  return "untrusted comment: fuzz\n" + base64(sig) + "\ntrusted comment: " + s.trusted_comment + "\n" +
         base64(bytes_of(s.global_signature)) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // A comment ending in CR loses it when written with the line's own CR, as the reader drops one.
  if (auto signature = halvix::updater::parse_signature_file(text); signature && !signature->trusted_comment.ends_with('\r')) {
    const std::string again_text = written(*signature);
    auto again = halvix::updater::parse_signature_file(again_text);
    if (!again || again->algorithm != signature->algorithm || again->key_id != signature->key_id ||
        again->signature != signature->signature || again->global_signature != signature->global_signature ||
        again->trusted_comment != signature->trusted_comment) {
      std::fprintf(stderr, "signature does not read back: %s\n", again_text.c_str());
      std::abort();
    }
    if (signature->trusted_comment.find('\n') != std::string::npos) std::abort();
  }
  (void)halvix::updater::decode_signature(text);
  (void)halvix::updater::parse_public_key_file(text);
  (void)halvix::updater::decode_public_key(text);
  return 0;
}
