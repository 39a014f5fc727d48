// Minisign key and signature files; the Ed25519 check itself runs in the network module.
#include "platform/updater/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/net_module/net_api.h"
#include "platform/updater/base64.h"

namespace halvix::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

Error encoding_error() { return make_error(std::string(kInvalidEncoding)); }

// The lines of a file of at most N lines: split at "\n", a "\r" before it dropped, a final newline
// ending the last line, and empty lines at the end left out. Nothing when there are more lines; the
// text is read once and nothing past the N-th line is kept.
template <std::size_t N>
struct Lines {
  std::array<std::string_view, N> line{};
  std::size_t count = 0;
};

template <std::size_t N>
std::optional<Lines<N>> split_lines(std::string_view text) {
  Lines<N> out;
  std::size_t empty_run = 0;  // empty lines seen since the last line with text
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      ++empty_run;
    } else {
      // Empty lines followed by text are lines of the file.
      if (empty_run >= N - out.count) return std::nullopt;
      out.count += empty_run;
      empty_run = 0;
      out.line[out.count++] = line;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// Inner base64 layer: any fault counts as bad encoding; the length must be exact.
Result<std::string> decode_exact(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) return encoding_error();
  return std::move(*bytes);
}

}  // namespace

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  const auto lines = split_lines<2>(text);
  if (!lines || lines->count == 0) return encoding_error();
  auto raw = decode_exact(lines->line[lines->count - 1], 2 + 8 + 32);
  if (!raw) return raw.error();
  if (raw->compare(0, 2, "Ed") != 0) return make_error(std::string(kUnsupportedAlgorithm));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> decode_public_key(std::string_view encoded) {
  auto text = decode_base64(encoded);
  if (!text) return text.error();
  return parse_public_key_file(*text);
}

Result<MinisignSignature> parse_signature_file(std::string_view text) {
  const auto found = split_lines<4>(text);
  if (!found || found->count != 4) return encoding_error();
  const auto& lines = found->line;
  if (!lines[2].starts_with(kTrustedPrefix)) return encoding_error();
  auto sig = decode_exact(lines[1], 2 + 8 + 64);
  if (!sig) return sig.error();
  auto global = decode_exact(lines[3], 64);
  if (!global) return global.error();
  MinisignSignature out;
  std::memcpy(out.algorithm.data(), sig->data(), 2);
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  std::memcpy(out.global_signature.data(), global->data(), 64);
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  return out;
}

Result<MinisignSignature> decode_signature(std::string_view encoded) {
  auto text = decode_base64(encoded);
  if (!text) return text.error();
  return parse_signature_file(*text);
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const unsigned char> data) {
  if (signature.algorithm != kLegacyAlgorithm && signature.algorithm != kPrehashedAlgorithm)
    return make_error(std::string(kUnsupportedAlgorithm));
  if (signature.key_id != key.key_id) return make_error(std::string(kDifferentKey));
  auto api = net::net_api();
  if (!api) return api.error();
  return (*api)->verify_minisign(key, signature, data);
}

Result<std::string> verify_minisign_base64(std::string_view pubkey_base64, std::string_view signature_base64,
                                           std::span<const unsigned char> data) {
  auto key = decode_public_key(pubkey_base64);
  if (!key) return key.error();
  auto signature = decode_signature(signature_base64);
  if (!signature) return signature.error();
  if (auto verified = verify_minisign(*key, *signature, data); !verified) return verified.error();
  return std::move(signature->trusted_comment);
}

}  // namespace halvix::updater
