// Minisign verification against signatures made by the real `minisign` command.
#include <gtest/gtest.h>

#include "platform/updater/base64.h"
#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"
#include "support/test_support.h"

namespace halvix::test {
namespace {

using updater::as_bytes;
using updater::verify_update_signature;

// Shares one key pair, a second unrelated key pair and one signed package across every test in the
// suite, because each key and signature comes from running the minisign program.
class MinisignTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The package is written to disk because minisign signs
  // files, while the in-memory copy is what the tests hand to the verifier.
  static void SetUpTestSuite() {
    dir = new TempDir();
    key = new MinisignKey(make_minisign_key(dir->path(), "update"));
    other = new MinisignKey(make_minisign_key(dir->path(), "other"));
    package = new std::string(make_bundle_package("2.0.3"));
    write_file(dir->path() / "package.tar.gz", *package);
  }
  // Deletes in reverse order of creation, the directory last; its destructor removes the key files
  // and the package with it.
  static void TearDownTestSuite() {
    delete package;
    delete other;
    delete key;
    delete dir;
  }
  // Signs the package on disk with `key` unless another key is given, and an empty comment leaves
  // minisign to write its own trusted comment. Every call overwrites package.tar.gz.minisig, so
  // the returned base64 text is the only copy kept.
  static std::string sign(bool legacy, std::string_view comment = {}, const MinisignKey* with = nullptr) {
    return sign_file(with ? *with : *key, dir->path() / "package.tar.gz", legacy, comment);
  }
  // Decodes a feed signature to its file text, applies an edit and encodes it again.
  static std::string edit_signature(const std::string& encoded, const std::function<void(std::string&)>& edit) {
    // Feed signatures are base64 of the whole .minisig file, so edits are made on the decoded
    // text.
    auto text = updater::decode_base64(encoded);
    EXPECT_TRUE(text);
    std::string s = *text;
    edit(s);
    return base64(s);
  }
  // Returns line `index`, counted from 0, without its newline. For "a\nbb\nc" and index 1, the
  // start moves to 2 and the next newline is at 4, giving "bb". A last line with no newline runs
  // to the end, because the count becomes npos - start.
  static std::string line(const std::string& text, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  }
  // Finds the line the same way line() does and swaps only its characters, leaving its newline and
  // every other line untouched.
  static std::string replace_line(const std::string& text, int index, const std::string& with) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    std::string out = text;
    out.replace(start, text.find('\n', start) - start, with);
    return out;
  }

  // Raw static pointers, because they are built in SetUpTestSuite and must live across all tests
  // of the suite.
  static TempDir* dir;
  static MinisignKey* key;
  static MinisignKey* other;
  static std::string* package;
};
TempDir* MinisignTest::dir = nullptr;
MinisignKey* MinisignTest::key = nullptr;
MinisignKey* MinisignTest::other = nullptr;
std::string* MinisignTest::package = nullptr;

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
  for (bool legacy : {false, true}) {
    const std::string sig = sign(legacy);
    auto result = verify_update_signature(as_bytes(*package), sig, key->pubkey_base64, "2.0.3");
    EXPECT_TRUE(result) << (legacy ? "legacy: " : "prehashed: ") << result.error_text();
    auto decoded = updater::decode_signature(sig);
    ASSERT_TRUE(decoded);
    // The algorithm bytes start the decoded signature line, and only their second letter differs:
    // 'D' for a prehashed signature (the default) and 'd' for one made with -l.
    EXPECT_EQ(decoded->algorithm[1], legacy ? 'd' : 'D');
  }
}

// The version in the trusted comment must match the announced one. A leading v on the signed side
// is ignored, build metadata makes versions differ, text that is no version is compared as text,
// and a comment without a version part is not checked.
TEST_F(MinisignTest, SignedVersionMustMatchTheAnnouncedOne) {
  struct Case {
    std::string comment;
    std::string announced;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"timestamp:1700000000\tfile:package.tar.gz\tversion:2.0.3", "2.0.3", true},
      {"version:v2.0.3", "2.0.3", true},              // leading v on the signed side
      {"timestamp:1700000000\tversion:2.0.2", "2.0.3", false},
      {"version:2.0.3+build.1", "2.0.3", false},      // build metadata counts here
      {"version:not-a-version", "not-a-version", true},  // unparsable: compared as texts
      {"timestamp:1700000000\tfile:package.tar.gz", "2.0.3", true},  // no version part
  };
  for (const auto& c : cases) {
    const std::string sig = sign(false, c.comment);
    auto result = verify_update_signature(as_bytes(*package), sig, key->pubkey_base64, c.announced);
    EXPECT_EQ(result.ok(), c.passes) << c.comment;
  }
  // A legacy signature gets the same check, and the failure text names both versions.
  auto mismatch = verify_update_signature(as_bytes(*package), sign(true, "version:2.0.2"), key->pubkey_base64, "2.0.3");
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error_text(),
            "The update was signed for version 2.0.2 but the update endpoint announced version 2.0.3. The endpoint "
            "response may have been tampered with to force installing a different release.");
}

// Each case must fail with one exact error text, so the kinds of damage stay told apart.
TEST_F(MinisignTest, EveryTamperingFailsWithItsText) {
  const std::string good = sign(false, "timestamp:1\tversion:2.0.3");
  const std::string legacy = sign(true);
  std::string flipped_package = *package;
  // Flips the lowest bit of the middle byte, so the package differs in one bit and keeps its
  // length.
  flipped_package[flipped_package.size() / 2] ^= 0x01;

  // Decodes signature text line `index` (index 1 holds the signature, index 3 the global
  // signature), flips bit 0 of byte `at` and re-encodes it. The base64 stays well formed, so only
  // the cryptographic check can catch the change.
  auto flip_in_line = [&](int index, std::size_t at) {
    return edit_signature(good, [&](std::string& s) {
      std::string l = line(s, index);
      auto raw = updater::decode_base64(l);
      ASSERT_TRUE(raw);
      std::string bytes = *raw;
      bytes[at] ^= 0x01;
      s = replace_line(s, index, base64(bytes));
    });
  };

  // `name` is printed on failure; `pubkey` is base64 of a whole .pub file, the same form as
  // MinisignKey::pubkey_base64.
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string pubkey;
    std::string text;
  };
  // In minisign's format the signature line decodes to 2 algorithm bytes, an 8-byte key id and a
  // 64-byte signature: 74 bytes, or 100 base64 characters. Byte 40 therefore lies inside the
  // signature. Cutting the line to 96 characters leaves 72 bytes that decode cleanly but have the
  // wrong size. The edited comment keeps its length yet fails, because the global signature covers
  // the trusted comment.
  const std::vector<Case> cases = {
      {"other key", *package, sign(false, {}, other), key->pubkey_base64, std::string(updater::kDifferentKey)},
      {"flipped package byte", flipped_package, good, key->pubkey_base64, std::string(updater::kVerificationFailed)},
      {"flipped package byte, legacy", flipped_package, legacy, key->pubkey_base64,
       std::string(updater::kVerificationFailed)},
      {"flipped signature byte", *package, flip_in_line(1, 40), key->pubkey_base64,
       std::string(updater::kVerificationFailed)},
      {"flipped global signature byte", *package, flip_in_line(3, 5), key->pubkey_base64,
       std::string(updater::kVerificationFailed)},
      {"edited trusted comment", *package,
       edit_signature(good, [](std::string& s) { s.replace(s.find("timestamp:1"), 11, "timestamp:2"); }),
       key->pubkey_base64, std::string(updater::kVerificationFailed)},
      {"unknown algorithm", *package,
       edit_signature(good,
                      [&](std::string& s) {
                        auto raw = updater::decode_base64(line(s, 1));
                        ASSERT_TRUE(raw);
                        std::string bytes = *raw;
                        // Replaces the second algorithm letter with one that is neither 'D' nor
                        // 'd'.
                        bytes[1] = 'X';
                        s = replace_line(s, 1, base64(bytes));
                      }),
       key->pubkey_base64, std::string(updater::kUnsupportedAlgorithm)},
      {"bad inner base64", *package,
       edit_signature(good, [&](std::string& s) { s = replace_line(s, 1, "!!" + line(s, 1).substr(2)); }),
       key->pubkey_base64, std::string(updater::kInvalidEncoding)},
      {"truncated signature line", *package,
       edit_signature(good, [&](std::string& s) { s = replace_line(s, 1, line(s, 1).substr(0, 96)); }),
       key->pubkey_base64, std::string(updater::kInvalidEncoding)},
      {"missing trusted comment prefix", *package,
       edit_signature(good, [&](std::string& s) { s.replace(s.find("\ntrusted comment: ") + 1, 8, "trusting"); }),
       key->pubkey_base64, std::string(updater::kInvalidEncoding)},
      {"missing lines", *package,
       edit_signature(good, [&](std::string& s) { s = line(s, 0) + "\n" + line(s, 1) + "\n"; }), key->pubkey_base64,
       std::string(updater::kInvalidEncoding)},
      {"bad outer base64", *package, "@" + good.substr(1), key->pubkey_base64, "Invalid symbol 64, offset 0."},
      {"bad public key", *package, good, base64("untrusted comment: x\nnot base64 at all\n"),
       std::string(updater::kInvalidEncoding)},
  };
  // Every case is checked against "2.0.3", the version in `good`'s trusted comment, while the
  // other signatures carry no version part. Only the damage can therefore cause the failure.
  for (const auto& c : cases) {
    auto result = verify_update_signature(as_bytes(c.package), c.signature, c.pubkey, "2.0.3");
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error_text(), c.text) << c.name;
  }
}

// The texts hold at most the lines of their format; empty lines after them are allowed and nothing
// past them is kept, however many there are.
TEST_F(MinisignTest, TextsHoldNoMoreLinesThanTheirFormat) {
  auto text = updater::decode_base64(sign(false, "version:2.0.3"));
  ASSERT_TRUE(text);
  const std::string sig = *text;
  auto key_text = updater::decode_base64(key->pubkey_base64);
  ASSERT_TRUE(key_text);
  const std::string pub = *key_text;
  // 4 << 20 gives 4,194,304 newlines, placed both after and before the texts.
  const std::string many(std::size_t{4} << 20, '\n');
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  };
  // As the cases demand, one "\r" before a newline makes an empty line but "\r\r" does not. The
  // last newline is optional. Leading empty lines are rejected, as is any non-empty fifth line.
  const Case signatures[] = {
      {"four lines", sig, true},
      {"four lines, then empty ones", sig + "\r\n\n" + many, true},
      {"without the last newline", sig.substr(0, sig.size() - 1), true},
      {"a fifth line", sig + "x", false},
      {"a fifth line after empty ones", sig + many + "x", false},
      {"empty lines first", "\n" + sig, false},
      {"many empty lines first", many + sig, false},
      {"newlines only", many, false},
      {"a line ending in two CRs", sig + "\r\r\n", false},
  };
  // Every rejected text must report kInvalidEncoding.
  for (const auto& c : signatures) {
    auto parsed = updater::parse_signature_file(c.text);
    EXPECT_EQ(parsed.ok(), c.reads) << c.name;
    if (c.reads) {
      EXPECT_EQ(parsed->trusted_comment, "version:2.0.3") << c.name;
    } else {
      EXPECT_EQ(parsed.error_text(), updater::kInvalidEncoding) << c.name;
    }
  }
  // The second line of the .pub file is the base64 key alone; a key text may consist of just this
  // line.
  const std::string key_line = pub.substr(pub.find('\n') + 1);
  const Case keys[] = {
      {"comment and key", pub, true},
      {"key alone", key_line, true},
      {"then empty lines", pub + many, true},
      {"a third line", pub + "x", false},
      {"a third line after empty ones", pub + many + "x", false},
      {"newlines only", many, false},
  };
  for (const auto& c : keys) {
    auto parsed = updater::parse_public_key_file(c.text);
    EXPECT_EQ(parsed.ok(), c.reads) << c.name;
    if (c.reads) {
      // A key text that reads must give the same key id as decoding the base64 .pub file.
      EXPECT_EQ(parsed->key_id, updater::decode_public_key(key->pubkey_base64)->key_id) << c.name;
    }
  }
}

// Strict decoding: the length must be a multiple of 4, padding may only end the input, and bits
// left under the padding must be zero.
TEST(Base64, StrictDecoding) {
  EXPECT_EQ(*updater::decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(*updater::decode_base64("aGVsbA=="), "hell");
  EXPECT_EQ(*updater::decode_base64(""), "");
  // Seven characters, not a multiple of 4.
  EXPECT_EQ(updater::decode_base64("aGVsbG8").error_text(), "Invalid input length.");
  // The '=' at offset 3, counted from 0, comes before the end of the input.
  EXPECT_EQ(updater::decode_base64("aGV=bG8=").error_text(), "Invalid symbol 61, offset 3.");
  // With one padding sign, the last three characters carry 18 bits for 2 bytes. '8' and '9' differ
  // only in the lowest of the 2 bits left over, so '9' sets a bit that must be zero.
  EXPECT_FALSE(updater::decode_base64("aGVsbG9="));  // non-zero bits under the padding
}

}  // namespace
}  // namespace halvix::test
