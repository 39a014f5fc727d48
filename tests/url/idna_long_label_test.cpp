// Long labels: many runs of marks in one label, many distinct letters for Punycode, labels of
// Punycode kept as written. Each small name must come out as ICU's conversion of the whole name;
// the host-sized shapes (ICU alone: seconds each) must come out as their small versions do, and
// the work bound for those is ctest's time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "icu_reference.h"
#include "platform/url/url.h"

namespace halvix::url {
namespace {

std::string utf8(char32_t c) {
  char out[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(out, length, 4, static_cast<UChar32>(c), error);
  return error ? std::string() : std::string(out, static_cast<std::size_t>(length));
}

std::string repeat(const std::string& text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

void expect_as_whole_name(const std::string& name) {
  const auto expected = test::icu_to_ascii(name);
  const auto actual = domain_to_ascii(name);
  if (expected) {
    ASSERT_TRUE(actual.ok()) << actual.error_text() << " for " << name;
    EXPECT_EQ(*actual, *expected) << name;
  } else {
    EXPECT_FALSE(actual.ok()) << "converted to " << *actual << " from " << name;
  }
}

const std::string kAcute = "\xCC\x81";      // U+0301, class 230
const std::string kDotBelow = "\xCC\xA3";   // U+0323, class 220
const std::string kHorn = "\xCC\x9B";       // U+031B, class 216
const std::string kSoftHyphen = "\xC2\xAD";  // maps to nothing
const std::string kGraphemeJoiner = "\xCD\x8F";  // U+034F, class 0, maps to nothing

// "a" then count marks of two classes in the order ICU must sort, each followed by joiner.
std::string mixed_run(std::size_t count, const std::string& joiner = "") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i % 2 == 0 ? kAcute : kDotBelow) + joiner;
  return out;
}

// A label of `letters` distinct code points from first up.
std::string distinct_letters(char32_t first, std::size_t letters) {
  std::string out;
  for (std::size_t i = 0; i < letters; ++i) out += utf8(first + static_cast<char32_t>(i));
  return out;
}

TEST(LongLabels, MarkRunsInOneLabelAsInTheWholeName) {
  const std::vector<std::string> names = {
      // Several runs in one label, each sorted by ICU, the label over or under its length limit.
      repeat("a" + mixed_run(300), 4),
      repeat("a" + mixed_run(120), 8),
      repeat("b" + mixed_run(1200), 3),
      repeat("a" + mixed_run(200, kSoftHyphen), 3) + ".example",
      repeat("a" + mixed_run(100, kGraphemeJoiner), 5),
      "a" + mixed_run(998) + ".b" + mixed_run(1000) + ".c" + mixed_run(1001),
      // Marks at the start of a label, after a digit, after a hyphen, after a right-to-left letter.
      mixed_run(40) + "a" + mixed_run(40),
      "x." + mixed_run(40) + ".y",
      "1" + mixed_run(40),
      "a-" + mixed_run(40),
      "\xD8\xA8" + mixed_run(40) + ".\xD8\xA8",
      "\xD7\x90" "\xD6\xB0\xD6\xB8" "\xD7\x91",
      // Marks that compose with the letter in one order only, written in every order.
      "o" + kAcute + kHorn + kDotBelow + ".o" + kDotBelow + kAcute + kHorn + ".o" + kHorn + kDotBelow + kAcute,
      "\xCF\x89" "\xCD\x82\xCC\x94\xCD\x85" ".\xCF\x89" "\xCD\x85\xCD\x82\xCC\x94",
      "\xE1\xB9\xA9" + kDotBelow + kAcute + ".s" + kAcute + "\xCC\x87" + kDotBelow,
      "a\xCD\x84" + kDotBelow + ".\xE0\xBD\xB3\xE0\xBD\xB1" + ".a" + kAcute + kSoftHyphen + kHorn,
      // Jamo that compose to one syllable, a letter that maps to eighteen.
      "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8" + repeat("\xE1\x84\x80\xE1\x85\xA1", 400),
      "\xEF\xB7\xBA" + mixed_run(30),
      // Joiners in and out of their contexts, deviation letters.
      "\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D" + mixed_run(30),
      "a\xE2\x80\x8C" + mixed_run(30),
      "\xC3\x9F" + mixed_run(30) + ".\xCF\x82",
  };
  for (const auto& name : names) expect_as_whole_name(name);
}

TEST(LongLabels, ManyDistinctLettersAsInTheWholeName) {
  struct Block {
    char32_t first;
    std::size_t size;
  };
  // Latin, Greek, Cyrillic, CJK, Hangul, CJK beyond the BMP: 1000 UTF-16 units is the length limit.
  const std::vector<Block> blocks = {{0xE0, 31}, {0x3B1, 25}, {0x430, 32}, {0x4E00, 20000}, {0xAC00, 11000},
                                     {0x20000, 40000}};
  std::mt19937 random(20261217);
  for (int round = 0; round < 120; ++round) {
    std::string name;
    const int labels = 1 + static_cast<int>(random() % 3);
    for (int l = 0; l < labels; ++l) {
      if (l > 0) name += ".";
      const std::size_t letters = round % 4 == 0 ? 990 + random() % 20 : 1 + random() % 600;
      for (std::size_t i = 0; i < letters; ++i) {
        if (random() % 8 == 0) {
          name += static_cast<char>('a' + random() % 26);
          continue;
        }
        const Block& block = blocks[random() % blocks.size()];
        name += utf8(block.first + static_cast<char32_t>(random() % block.size));
      }
    }
    expect_as_whole_name(name);
  }
  // Labels at ICU's limit of 1000 UTF-16 units, counted in units.
  for (std::size_t letters : {499U, 500U, 501U}) expect_as_whole_name(distinct_letters(0x20000, letters));
  for (std::size_t letters : {999U, 1000U, 1001U}) expect_as_whole_name(distinct_letters(0x4E00, letters));
  expect_as_whole_name("a" + distinct_letters(0x4E00, 999));
  expect_as_whole_name(distinct_letters(0x4E00, 999) + "a1");
}

// A label is refused before ICU when its decomposed form is over four times ICU's limit, since NFC
// writes no letter that decomposes into more than four code points. ICU's data must keep that true.
TEST(LongLabels, IcuComposesAtMostFourCodePointsIntoOne) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* mapping = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
  ASSERT_TRUE(U_SUCCESS(status));
  int32_t longest = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    UChar decomposed[32];
    status = U_ZERO_ERROR;
    const int32_t units = unorm2_getDecomposition(mapping, c, decomposed, 32, &status);
    if (U_FAILURE(status) || units <= 0) continue;
    UChar self[2];
    int32_t self_units = 0;
    U16_APPEND_UNSAFE(self, self_units, c);
    status = U_ZERO_ERROR;
    // Only a code point that mapping leaves as it is can come out of NFC.
    if (!unorm2_isNormalized(mapping, self, self_units, &status) || U_FAILURE(status)) continue;
    longest = std::max(longest, u_countChar32(decomposed, units));
  }
  EXPECT_GE(longest, 3);  // U+1E69, U+AC01 and others
  EXPECT_LE(longest, 4);
}

TEST(LongLabels, LabelsAroundTheLengthLimitAsInTheWholeName) {
  const std::string alpha_with_three = "\xE1\xBE\x82";  // U+1F82: four code points decomposed
  const std::string syllable = "\xEA\xB0\x81";          // U+AC01: three jamo
  const std::vector<std::string> names = {
      repeat(alpha_with_three, 1000), repeat(alpha_with_three, 1001), repeat(syllable, 1000),
      repeat(syllable, 1001), repeat(syllable, 1334), repeat(syllable, 1400) + ".a",
      "\xC3\xA9." + repeat("a", 5000), "\xC3\xA9" + repeat(kSoftHyphen, 5000),
      "xn--" + repeat("a", 5000) + ".\xC3\xA9", "a" + repeat("\xE2\x92\x88", 3000) + "\xC3\xA9",
      repeat("\xEF\xB7\xBA", 50), repeat("\xEF\xB7\xBA", 300), repeat("a", 3999) + "\xC3\xA9", repeat("a", 4000) + "\xC3\xA9",
  };
  for (const auto& name : names) expect_as_whole_name(name);
}

TEST(LongLabels, PunycodeLabelsAsInTheWholeName) {
  const std::vector<std::string> names = {
      "xn--tda.\xC3\xA9", "XN--TDA.\xC3\xA9", "\xEF\xBD\x98\xEF\xBD\x8E\xEF\xBC\x8D-tda.\xC3\xA9",
      "xn--9c" + repeat("a", 1500) + ".\xC3\xA9",  // 1500 x U+00E9: kept, though not encodable
      "xn--9c" + repeat("a", 1500) + "\xC3\xA9",   // the same with a letter that is not Punycode
      "xn--abc-.\xC3\xA9", "xn--.\xC3\xA9", "xn--zz.\xC3\xA9", "xn--a" + kAcute, "xn--ngb.1a\xC3\xA9",
      "xn--ngb." + mixed_run(3) + "x",
  };
  for (const auto& name : names) expect_as_whole_name(name);
}

// Names made of everything above at random, up to a few thousand bytes: long labels, long and
// joined runs of marks, separators that only mapping makes, malformed bytes.
TEST(LongLabels, GeneratedLongLabelsAsInTheWholeName) {
  const std::vector<std::string> pieces = {
      "a", "Z", "7", "-", "xn--", kAcute, kDotBelow, kHorn, "\xCD\x85", "\xE0\xBD\xB3", kSoftHyphen,
      kGraphemeJoiner, "\xE2\x80\x8B", "\xE2\x80\x8D", "\xE2\x80\x8C", "\xC3\xA9", "\xC3\x9F", "\xCF\x82",
      "\xD8\xA8", "\xD9\xA1", "\xD7\x90", "\xE6\x97\xA5", "\xF0\xA0\x80\x80", "\xE1\x84\x80", "\xE1\x85\xA1",
      "\xEF\xB7\xBA", "\xE2\x92\x88", ".", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xFF", "\xCC", "\xEE\x80\x80"};
  std::mt19937 random(17122026);
  for (int round = 0; round < 600; ++round) {
    // A few pieces per name, so that many names are valid.
    std::vector<std::string> palette = {"a"};
    for (std::size_t p = random() % 4; p > 0; --p) palette.push_back(pieces[random() % pieces.size()]);
    std::string name;
    const std::size_t bursts = 1 + random() % 40;
    for (std::size_t b = 0; b < bursts; ++b) {
      // Bursts of one piece make long runs; two pieces alternating make runs ICU must sort.
      const std::string& first = palette[random() % palette.size()];
      const std::string& second = palette[random() % palette.size()];
      const std::size_t length = random() % 3 == 0 ? random() % 1200 : random() % 8;
      for (std::size_t i = 0; i < length; ++i) name += (random() % 3 == 0 ? second : first);
    }
    if (name.size() > 6000) name.resize(6000);
    // A first label that is not ASCII: an ASCII name is only lower-cased, without ICU.
    expect_as_whole_name("\xC3\xA9." + name);
  }
}

// Host-sized shapes, each a second or more for ICU alone. Those that fail must fail as their small
// versions do; those that pass give their small version's labels, since their labels do not bear
// on each other (no right-to-left text, no joiners).
TEST(LongLabels, HostOfLabelsOfDistinctLettersOrMarkRunsPasses) {
  const std::vector<std::string> labels = {
      // 1000 distinct letters, which ICU's Punycode encoder visits once per letter each.
      distinct_letters(0x4E00, 1000), distinct_letters(0xAC00, 1000), distinct_letters(0x20000, 500),
      // A run of 999 marks out of order, at the length limit, that ICU sorts.
      "a" + mixed_run(999, kSoftHyphen)};
  for (const auto& label : labels) {
    const auto one = test::icu_to_ascii(label);
    ASSERT_TRUE(one.has_value());
    const std::size_t times = (1U << 20) / (label.size() + 1) + 1;
    std::string name;
    std::string expected;
    for (std::size_t i = 0; i < times; ++i) {
      if (i > 0) {
        name += '.';
        expected += '.';
      }
      name += label;
      expected += *one;
    }
    const auto ascii = domain_to_ascii(name);
    ASSERT_TRUE(ascii.ok()) << ascii.error_text();
    EXPECT_TRUE(*ascii == expected);  // not EXPECT_EQ: a megabyte on each side of a failure
  }
}

// One 1 MB label of 64 runs of 8192 marks each, out of canonical order: up to two seconds for ICU
// alone, which sorts every run before it refuses the label as too long (40 s for the set). The
// time-out of this test is the bound.
TEST(HostSizedLabels, OneLabelOfManyMarkRunsFailsAtOnce) {
  struct Shape {
    std::string letter;
    std::string joiner;
  };
  std::vector<Shape> shapes;
  for (const char* letter : {"a", "b", "c", "d", "e", "f", "g", "h", "k", "m", "n", "p", "q", "r", "s", "t", "u",
                             "v", "w", "x", "y", "z", "\xC3\xA9", "\xE6\x97\xA5", "\xC3\x9F", "\xD0\xB6"}) {
    shapes.push_back({letter, ""});
  }
  for (const std::string& joiner :
       {kSoftHyphen, kGraphemeJoiner, std::string("\xE2\x80\x8B"), std::string("\xE2\x81\xA0")}) {
    shapes.push_back({"a", joiner});
    shapes.push_back({"\xC3\xA9", joiner});
  }
  for (const auto& [letter, joiner] : shapes) {
    ASSERT_FALSE(test::icu_to_ascii(repeat(letter + mixed_run(1200, joiner), 2)).has_value());
    const std::string unit = letter + mixed_run(8192, joiner);
    const auto huge = domain_to_ascii(repeat(unit, (1U << 20) / unit.size() + 1));
    ASSERT_FALSE(huge.ok());
    EXPECT_EQ(huge.error_text(), "invalid international domain name");
  }
}

}  // namespace
}  // namespace halvix::url
