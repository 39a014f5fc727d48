// JavaScript's character sets (the "u" flag) as code point ranges, and how RE2 writes them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvix::permissions::urlpattern {

inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

struct Range {
  char32_t lo;
  char32_t hi;
};

inline constexpr Range kDigit[] = {{'0', '9'}};
inline constexpr Range kWord[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
// With ignoreCase, JavaScript's \w also holds the two characters that fold into it (long s and the
// Kelvin sign); its \W then leaves them out.
inline constexpr Range kWordFolded[] = {{'0', '9'}, {'A', 'Z'},     {'_', '_'},
                                        {'a', 'z'}, {0x17F, 0x17F}, {0x212A, 0x212A}};
// JavaScript's white space and line terminators. RE2's \s is [\t\n\f\r ].
inline constexpr Range kSpace[] = {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680},
                                   {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F},
                                   {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
// JavaScript's "." leaves these out; RE2's leaves out only "\n".
inline constexpr Range kLineTerminators[] = {{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}};

// A character as the engine reads it, in a class or out of one.
std::string code_point(char32_t c);
// The ranges written as the members of an engine class (without the brackets).
std::string class_members(std::span<const Range> ranges);
// Every code point not in the ranges, which must be sorted and apart.
std::vector<Range> complement(std::span<const Range> ranges);

// What "\p{…}" names where the engine has the same set: one of the engine's own properties, or
// plain ranges.
struct Property {
  std::string_view engine_name;  // empty when the property is `ranges`
  std::span<const Range> ranges;
};

// The property named by the text between the braces of "\p{…}" ("Name" or "Name=Value"), or none
// where JavaScript and the engine would not mean the same set. The name may view into `body`.
std::optional<Property> find_property(std::string_view body);

}  // namespace halvix::permissions::urlpattern
