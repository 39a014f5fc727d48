// Runs of combining marks as ICU sorts them: after its mapping, where a code point that maps to
// nothing joins the marks around it. Every such code point, taken from ICU's data here, must leave a
// long host refused at once; the work bound is ctest's time-out for this test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include "icu_reference.h"
#include "platform/url/url.h"

namespace halvix::url {
namespace {

std::string utf8(UChar32 c) {
  char out[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(out, length, 4, c, error);
  return error ? std::string() : std::string(out, static_cast<std::size_t>(length));
}

using test::icu_to_unicode;
using test::icu_to_ascii;

struct Joiners {
  std::vector<UChar32> map_to_nothing;  // "a" X "b" comes out as "ab"
  std::vector<UChar32> map_to_marks;    // a letter in the input, only marks after mapping
};

// Every code point, asked of ICU's conversion itself.
const Joiners& joiners() {
  static const Joiners found = [] {
    Joiners j;
    for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
      if (U_IS_SURROGATE(c)) continue;
      const auto mapped = icu_to_unicode("a" + utf8(c) + "b");
      if (!mapped) continue;
      if (*mapped == "ab") {
        j.map_to_nothing.push_back(c);
        continue;
      }
      if (u_getCombiningClass(c) != 0 || mapped->size() <= 2) continue;
      const std::string middle = mapped->substr(1, mapped->size() - 2);
      bool all_marks = true;
      for (int32_t i = 0; i < static_cast<int32_t>(middle.size());) {
        UChar32 m = 0;
        U8_NEXT(middle.data(), i, static_cast<int32_t>(middle.size()), m);
        all_marks = all_marks && m >= 0 && u_getCombiningClass(m) != 0;
      }
      if (all_marks) j.map_to_marks.push_back(c);
    }
    return j;
  }();
  return found;
}

const std::string kAcute = "\xCC\x81";     // U+0301, combining class 230
const std::string kDotBelow = "\xCC\xA3";  // U+0323, combining class 220

// "a", then marks of two classes (so that sorting them costs the square of the run), each followed
// by the joiner.
std::string joined_marks(const std::string& joiner, std::size_t marks) {
  const std::string pair = kAcute + joiner + kDotBelow + joiner;
  std::string out = "a";
  out.reserve(1 + pair.size() * (marks / 2 + 1));
  for (std::size_t i = 0; i < marks / 2; ++i) out += pair;
  if (marks % 2 != 0) out += kAcute + joiner;
  return out;
}

TEST(MarkRunsAfterMapping, IcuHasJoiners) {
  // U+00AD maps to nothing and U+0F73 to two marks; the enumeration must find both kinds.
  const auto& j = joiners();
  EXPECT_NE(std::find(j.map_to_nothing.begin(), j.map_to_nothing.end(), 0xAD), j.map_to_nothing.end());
  EXPECT_NE(std::find(j.map_to_marks.begin(), j.map_to_marks.end(), 0xF73), j.map_to_marks.end());
  std::printf("%zu code points map to nothing, %zu map a letter to marks\n", j.map_to_nothing.size(),
              j.map_to_marks.size());
}

// 256 KB and more of host whose marks look like short runs in the input; ICU alone takes seconds on
// each. Every one is refused at once, as a host in an address too.
TEST(MarkRunsAfterMapping, LongJoinedRunsRefusedAtOnce) {
  const auto& j = joiners();
  std::vector<UChar32> all = j.map_to_nothing;
  all.insert(all.end(), j.map_to_marks.begin(), j.map_to_marks.end());
  for (UChar32 c : all) {
    const std::string host = joined_marks(utf8(c), 64 * 1024);
    const auto result = domain_to_ascii(host);
    ASSERT_FALSE(result.ok()) << "U+" << std::hex << c;
    EXPECT_EQ(result.error_text(), "invalid international domain name") << "U+" << std::hex << c;
  }
  EXPECT_FALSE(parse_url("https://" + joined_marks("\xC2\xAD", 64 * 1024) + ".example/").ok());
}

// Below the limit the host goes to ICU and comes out as ICU's whole conversion has it; at the
// limit and past it as well (ICU refuses such a label itself, so refusing it early changes nothing).
TEST(MarkRunsAfterMapping, AsTheWholeNameAroundTheLimit) {
  const auto& j = joiners();
  ASSERT_FALSE(j.map_to_nothing.empty());
  ASSERT_FALSE(j.map_to_marks.empty());
  struct Case {
    UChar32 joiner;
    std::size_t marks;
  };
  const std::vector<Case> cases = {
      {j.map_to_nothing.front(), 300},  {j.map_to_nothing.front(), 8192}, {j.map_to_nothing.front(), 8193},
      {j.map_to_nothing.back(), 300},   {j.map_to_nothing.back(), 8192},  {j.map_to_nothing.back(), 8193},
      {j.map_to_marks.front(), 300},
  };
  for (const auto& [c, marks] : cases) {
    const std::string host = joined_marks(utf8(c), marks);
    const auto expected = icu_to_ascii(host);
    const auto actual = domain_to_ascii(host);
    ASSERT_EQ(actual.ok(), expected.has_value()) << "U+" << std::hex << c << " " << std::dec << marks;
    if (expected) {
      EXPECT_EQ(*actual, *expected);
    }
  }
}

}  // namespace
}  // namespace halvix::url
