// Minisign signatures: decoding keys and signature files, and verifying data against them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace halvix::updater {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kDifferentKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

inline constexpr std::array<unsigned char, 2> kLegacyAlgorithm = {'E', 'd'};     // over the bytes
inline constexpr std::array<unsigned char, 2> kPrehashedAlgorithm = {'E', 'D'};  // over their BLAKE2b-512 hash

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSignature {
  std::array<unsigned char, 2> algorithm{};  // "Ed" legacy, "ED" pre-hashed (BLAKE2b-512)
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<unsigned char, 64> global_signature{};
};

// The text of a public-key file (comment line, key line), or just the key line.
Result<MinisignPublicKey> parse_public_key_file(std::string_view text);
// `encoded` is the base64 text of a public-key file, as the updater settings hold it.
Result<MinisignPublicKey> decode_public_key(std::string_view encoded);
// The text of a signature file: untrusted comment, signature, trusted comment, global signature.
Result<MinisignSignature> parse_signature_file(std::string_view text);
// `encoded` is the base64 text of a signature file, as the update feed holds it.
Result<MinisignSignature> decode_signature(std::string_view encoded);

// Checks the data and the trusted comment. Reads the data in place; nothing is copied.
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const unsigned char> data);

// Decodes both texts and verifies; yields the trusted comment.
Result<std::string> verify_minisign_base64(std::string_view pubkey_base64, std::string_view signature_base64,
                                           std::span<const unsigned char> data);

}  // namespace halvix::updater
