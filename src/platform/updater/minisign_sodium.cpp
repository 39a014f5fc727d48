// Minisign verification with libsodium (Ed25519, BLAKE2b-512 pre-hashing).
#include <sodium.h>

#include <string>
#include <vector>

#include "platform/net_module/native.h"

namespace halvix::net::native {
namespace {

using updater::kVerificationFailed;
using updater::MinisignPublicKey;
using updater::MinisignSignature;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

// The algorithm and the key id were checked by the caller (minisign.cpp).
Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::span<const unsigned char> data) {
  if (!sodium_ready()) return make_error("failed to initialise the signature library");
  int rc;
  if (signature.algorithm == updater::kPrehashedAlgorithm) {
    // Streams over the caller's buffer; the package is never copied.
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, sizeof digest);
    crypto_generichash_update(&state, data.data(), data.size());
    crypto_generichash_final(&state, digest, sizeof digest);
    rc = crypto_sign_verify_detached(signature.signature.data(), digest, sizeof digest, key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return make_error(std::string(kVerificationFailed));

  // The global signature covers the signature and the trusted comment together.
  std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return make_error(std::string(kVerificationFailed));
  return ok();
}

}  // namespace halvix::net::native
