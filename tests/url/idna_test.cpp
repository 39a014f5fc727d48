// Domain to ASCII on long domains: converted in groups of labels, it must give what ICU gives for
// the whole name at once, including the bidi rule that binds all labels together.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>


#include "icu_reference.h"
#include "platform/url/url.h"

namespace halvix::url {
namespace {

// ICU's conversion of the whole name in one call, with the URL Standard's flags: the result the
// grouped conversion must keep. Slow on many labels, so used on a few hundred at most.
std::optional<std::string> whole_name(const std::string& domain) {
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out = domain;
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    return out.empty() ? std::nullopt : std::optional<std::string>(out);
  }
  return test::icu_to_ascii(domain);
}

void expect_as_whole_name(const std::string& domain) {
  const auto expected = whole_name(domain);
  const auto actual = domain_to_ascii(domain);
  if (expected) {
    ASSERT_TRUE(actual.ok()) << actual.error_text() << " for " << domain;
    EXPECT_EQ(*actual, *expected) << domain;
  } else {
    EXPECT_FALSE(actual.ok()) << "converted to " << *actual << " from " << domain;
  }
}

std::string utf8(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string repeat(const std::string& label, const std::string& separator, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += separator + label;
  return out;
}

const std::string kRtl = "\xD8\xA8";  // U+0628, right-to-left and keeping the bidi rule
const std::string kPad = "\xC3\xA9";  // U+00E9

// Labels whose conversion depends on more than their own text, or fails.
const std::vector<std::string> kLabels = {
    kPad, kRtl, "\xD7\x90", "\xD9\xA1", kRtl + "1", kRtl + "\xD9\xA1" "1", "a-" + kRtl, "1a", "a1", "1", "", "a",
    "xn--9ca", "XN--MGB", "xn--zz", "x\xC2\xADn--mgb", "\xEF\xBD\x81", "a\xE2\x80\x8D" "b",
    "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D", "\xC3\x9F", "\xCC\x81" "a", "\xE6\x97\xA5\xE6\x9C\xAC", "ab--c", "-x",
    "\xE2\x92\x88", "A\xC3\x89"};
// "." and the three stops that map to it.
const std::vector<std::string> kSeparators = {".", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};

TEST(DomainToAscii, LabelsFarApartAsInTheWholeName) {
  std::size_t n = 0;
  for (const auto& first : kLabels) {
    for (const auto& last : kLabels) {
      for (int pad : {0, 1, 62, 63, 64, 65, 130}) {
        const std::string& separator = kSeparators[n++ % kSeparators.size()];
        expect_as_whole_name(first + repeat(kPad, separator, pad) + separator + last);
      }
    }
  }
}

TEST(DomainToAscii, GeneratedDomainsAsInTheWholeName) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 400; ++round) {
    std::string domain;
    const int labels = 1 + static_cast<int>(random() % 200);
    for (int i = 0; i < labels; ++i) {
      if (i > 0) domain += kSeparators[random() % 8 < 5 ? 0 : random() % kSeparators.size()];
      domain += random() % 4 == 0 ? kLabels[random() % kLabels.size()] : kPad;
    }
    expect_as_whole_name(domain);
  }
}

// Groups without a byte from U+0580 up or a hyphen are taken to hold no right-to-left label.
TEST(DomainToAscii, LowCodePointsNeverMakeARightToLeftLabel) {
  const std::string rest = repeat(kPad, ".", 70) + ".1a";
  for (char32_t cp = 0x80; cp < 0x580; ++cp) {
    expect_as_whole_name(utf8(cp) + rest);
    expect_as_whole_name("xn" + utf8(cp) + utf8(cp) + "mgb" + rest);
  }
}

TEST(DomainToAscii, BidiRuleBindsLabelsFarApart) {
  const std::string pad = repeat(kPad, ".", 200);
  EXPECT_FALSE(domain_to_ascii(kRtl + pad + ".1a").ok());
  EXPECT_FALSE(domain_to_ascii("1a" + pad + "." + kRtl).ok());
  EXPECT_TRUE(domain_to_ascii(kRtl + pad + ".a1").ok());
  EXPECT_TRUE(domain_to_ascii("1a" + pad).ok());
}

TEST(DomainToAscii, AMegabyteOfLabelsStaysAccepted) {
  std::string host;
  std::string expected;
  for (int i = 0; i < 350000; ++i) {
    host += "\xC3\xA9.";
    expected += "xn--9ca.";
  }
  const auto url = parse_url("https://" + host + "/");
  ASSERT_TRUE(url.ok()) << url.error_text();
  EXPECT_EQ(url->host(), expected);
}

std::string marks(const std::string& mark, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += mark;
  return out;
}

const std::string kAcute = "\xCC\x81";      // U+0301, combining class 230
const std::string kDotBelow = "\xCC\xA3";   // U+0323, combining class 220
const std::string kIotaBelow = "\xCD\x85";  // U+0345, combining class 240, mapped to a letter

// Long runs of combining marks are refused before ICU sorts them; every such name must still come
// out as ICU's whole conversion has it, on both sides of the point where the refusal starts.
TEST(DomainToAscii, LongMarkRunsAsInTheWholeName) {
  const std::string mixed = kAcute + kDotBelow;
  const std::vector<std::string> names = {
      "a" + repeat(mixed, "", 750),
      "a" + marks(kAcute, 999),
      "a" + marks(kAcute, 1000),
      "a" + marks(kAcute, 8191) + "b",
      "a" + marks(kAcute, 8192),
      "a" + marks(kAcute, 8193),
      "a" + repeat(mixed, "", 4096),
      "a" + repeat(mixed, "", 4097),
      "xn--a" + marks(kAcute, 8192),
      "xn--a" + marks(kAcute, 8193),
      marks(kAcute, 9000),
      "a" + marks(kIotaBelow, 9000),
      "a" + marks(kAcute, 5000) + "." + "b" + marks(kDotBelow, 5000),
      "a" + marks(kAcute, 9000) + ".b",
      repeat("a" + marks(kAcute, 400), ".", 30),
      repeat("a" + marks(kAcute, 400), "\xE3\x80\x82", 30),
      repeat("a" + marks(kAcute, 400), "b", 30),
      repeat("a" + repeat(mixed, "", 2500), "\xEF\xBC\x8E", 2),
  };
  for (const auto& name : names) expect_as_whole_name(name);
}

// A 1 MB label of marks, about a minute and a half in ICU: refused as its small versions are.
TEST(DomainToAscii, MegabyteMarkRunFailsLikeShortOnes) {
  const std::string mixed = kAcute + kDotBelow;
  const auto small = domain_to_ascii("a" + repeat(mixed, "", 750));
  ASSERT_FALSE(small.ok());
  const auto huge = domain_to_ascii("a" + repeat(mixed, "", 500000));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error_text(), small.error_text());
  const auto url = parse_url("https://a" + repeat(mixed, "", 500000) + ".example/");
  EXPECT_FALSE(url.ok());
}

}  // namespace
}  // namespace halvix::url
