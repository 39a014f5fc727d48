// Google Benchmark: minisign verification of an in-memory package, pre-hashed and legacy.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"

namespace {

using halvix::updater::MinisignPublicKey;
using halvix::updater::MinisignSignature;

// One key and two signatures, pre-hashed and legacy, over the same package, so both verifications
// read identical bytes.
struct Signed {
  MinisignPublicKey key;
  MinisignSignature prehashed;
  MinisignSignature legacy;
  std::string package;
};

// Signs the way minisign does: Ed25519 over the bytes (legacy) or their BLAKE2b-512 hash, and a
// global signature over the signature and the trusted comment.
Signed make_signed(std::size_t size) {
  Signed s;
  s.package.resize(size);
  // Random bytes, filled once at setup, give the package content.
  randombytes_buf(s.package.data(), size);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // The Ed25519 public key is 32 bytes; the 8-byte key id is random but shared by both signatures,
  // so verification sees matching ids.
  std::copy(pk, pk + 32, s.key.key.begin());
  randombytes_buf(s.key.key_id.data(), 8);
  // The second algorithm byte marks the mode: 'D' for the signature over the hash, 'd' for the one
  // over the raw bytes. The global signature covers the signature bytes followed by the trusted
  // comment.
  auto finish = [&](MinisignSignature& sig, const unsigned char* message, std::size_t length, char alg) {
    sig.algorithm = {'E', static_cast<unsigned char>(alg)};
    sig.key_id = s.key.key_id;
    crypto_sign_detached(sig.signature.data(), nullptr, message, length, sk);
    sig.trusted_comment = "timestamp:1700000000\tfile:package.tar.gz";
    std::string global(sig.signature.begin(), sig.signature.end());
    global += sig.trusted_comment;
    crypto_sign_detached(sig.global_signature.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                         global.size(), sk);
  };
  unsigned char digest[64];
  // Unkeyed BLAKE2b with a 64-byte output: the pre-hashed signature signs these 64 bytes, not the
  // package.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(s.package.data()), size, nullptr, 0);
  finish(s.prehashed, digest, sizeof digest, 'D');
  finish(s.legacy, reinterpret_cast<const unsigned char*>(s.package.data()), size, 'd');
  return s;
}

const Signed& package_100mib() {
  static const Signed s = [] {
    if (sodium_init() < 0) std::abort();
    // 100 << 20 is 104,857,600 bytes; sodium_init runs before any libsodium call, and signing
    // happens once, outside every timed loop.
    return make_signed(100u << 20);
  }();
  return s;
}

void BM_VerifyPrehashed100MiB(benchmark::State& state) {
  const auto& s = package_100mib();
  for (auto _ : state) {
    auto r = halvix::updater::verify_minisign(s.key, s.prehashed, halvix::updater::as_bytes(s.package));
    // A failed verification stops the run with its error text instead of timing a refusal.
    if (!r) state.SkipWithError(r.error_text().c_str());
  }
  // Iterations times package size lets the report show throughput in bytes per second.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.package.size()));
}
BENCHMARK(BM_VerifyPrehashed100MiB)->Unit(benchmark::kMillisecond);

void BM_VerifyLegacy100MiB(benchmark::State& state) {
  const auto& s = package_100mib();
  for (auto _ : state) {
    auto r = halvix::updater::verify_minisign(s.key, s.legacy, halvix::updater::as_bytes(s.package));
    if (!r) state.SkipWithError(r.error_text().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.package.size()));
}
BENCHMARK(BM_VerifyLegacy100MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
