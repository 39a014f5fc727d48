// JavaScript's character sets and Unicode properties, written as RE2 classes.
#include "platform/permissions/url_pattern_js_char_sets.h"

#include <re2/re2.h>

#include <cstdio>
#include <utility>

namespace halvix::permissions::urlpattern {
namespace {

// Each Range is an inclusive lo–hi pair of code points.
constexpr Range kAscii[] = {{0x00, 0x7F}};
constexpr Range kHexDigit[] = {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};
constexpr Range kAny[] = {{0x00, kMaxCodePoint}};

// General_Category values as JavaScript names them, with RE2's name for the same set. Left out:
// Other (C) and Unassigned (Cn), whose RE2 sets lack the unassigned code points, and Cased_Letter
// (LC), which RE2 does not know.
constexpr std::pair<std::string_view, std::string_view> kGeneralCategories[] = {
    {"L", "L"},   {"Letter", "L"},
    {"Lu", "Lu"}, {"Uppercase_Letter", "Lu"},
    {"Ll", "Ll"}, {"Lowercase_Letter", "Ll"},
    {"Lt", "Lt"}, {"Titlecase_Letter", "Lt"},
    {"Lm", "Lm"}, {"Modifier_Letter", "Lm"},
    {"Lo", "Lo"}, {"Other_Letter", "Lo"},
    {"M", "M"},   {"Mark", "M"},
    {"Combining_Mark", "M"},
    {"Mn", "Mn"}, {"Nonspacing_Mark", "Mn"},
    {"Mc", "Mc"}, {"Spacing_Mark", "Mc"},
    {"Me", "Me"}, {"Enclosing_Mark", "Me"},
    {"N", "N"},   {"Number", "N"},
    {"Nd", "Nd"}, {"Decimal_Number", "Nd"},
    {"digit", "Nd"},
    {"Nl", "Nl"}, {"Letter_Number", "Nl"},
    {"No", "No"}, {"Other_Number", "No"},
    {"P", "P"},   {"Punctuation", "P"},
    {"punct", "P"},
    {"Pc", "Pc"}, {"Connector_Punctuation", "Pc"},
    {"Pd", "Pd"}, {"Dash_Punctuation", "Pd"},
    {"Ps", "Ps"}, {"Open_Punctuation", "Ps"},
    {"Pe", "Pe"}, {"Close_Punctuation", "Pe"},
    {"Pi", "Pi"}, {"Initial_Punctuation", "Pi"},
    {"Pf", "Pf"}, {"Final_Punctuation", "Pf"},
    {"Po", "Po"}, {"Other_Punctuation", "Po"},
    {"S", "S"},   {"Symbol", "S"},
    {"Sm", "Sm"}, {"Math_Symbol", "Sm"},
    {"Sc", "Sc"}, {"Currency_Symbol", "Sc"},
    {"Sk", "Sk"}, {"Modifier_Symbol", "Sk"},
    {"So", "So"}, {"Other_Symbol", "So"},
    {"Z", "Z"},   {"Separator", "Z"},
    {"Zs", "Zs"}, {"Space_Separator", "Zs"},
    {"Zl", "Zl"}, {"Line_Separator", "Zl"},
    {"Zp", "Zp"}, {"Paragraph_Separator", "Zp"},
    {"Cc", "Cc"}, {"Control", "Cc"},
    {"cntrl", "Cc"},
    {"Cf", "Cf"}, {"Format", "Cf"},
    {"Cs", "Cs"}, {"Surrogate", "Cs"},
    {"Co", "Co"}, {"Private_Use", "Co"},
};
// These names are refused outright after "Script=", so that a general-category name is never read
// as a script.
constexpr std::string_view kOtherGeneralCategories[] = {"C", "Other", "Cn", "Unassigned", "LC", "Cased_Letter"};

// Binary properties that are plain ranges.
constexpr std::pair<std::string_view, std::span<const Range>> kRangeProperties[] = {
    {"Any", kAny}, {"ASCII", kAscii}, {"ASCII_Hex_Digit", kHexDigit}, {"AHex", kHexDigit}};

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// Only ASCII letters and digits stay raw, and all else becomes "\x{HEX}": '-' gives "\x{2D}",
// U+1F600 gives "\x{1F600}". So no character with a meaning inside a class, like ']' or '-',
// appears raw. Sixteen bytes hold "\x{", eight hex digits, "}" and the terminator.
std::string code_point(char32_t c) {
  if (is_ascii_alnum(c)) return std::string(1, static_cast<char>(c));
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\x{%X}", static_cast<unsigned>(c));
  return buffer;
}

// Writes class contents without the brackets: kHexDigit gives "0-9A-Fa-f".
std::string class_members(std::span<const Range> ranges) {
  std::string out;
  for (const Range& r : ranges) {
    out += code_point(r.lo);
    if (r.hi != r.lo) out += "-" + code_point(r.hi);
  }
  return out;
}

// The input must be sorted and non-overlapping. {'0'-'9'} gives {0x00-0x2F} and
// {0x3A-kMaxCodePoint}. An empty input gives the whole range, and a range ending at kMaxCodePoint
// leaves no tail.
std::vector<Range> complement(std::span<const Range> ranges) {
  std::vector<Range> out;
  char32_t next = 0;
  for (const Range& r : ranges) {
    if (r.lo > next) out.push_back({next, r.lo - 1});
    next = r.hi + 1;
  }
  if (next <= kMaxCodePoint) out.push_back({next, kMaxCodePoint});
  return out;
}

// The body is the text inside \p{…}; anything but ASCII letters, digits, '_' and '=' is refused at
// once.
std::optional<Property> find_property(std::string_view body) {
  for (char c : body) {
    if (!is_ascii_alnum(static_cast<unsigned char>(c)) && c != '_' && c != '=') return std::nullopt;
  }
  const std::size_t equals = body.find('=');
  // "gc=Lu" splits into name "gc" and value "Lu"; without '=', the name is empty and the whole
  // body is the value.
  const std::string_view name = equals == std::string_view::npos ? std::string_view() : body.substr(0, equals);
  const std::string_view value = equals == std::string_view::npos ? body : body.substr(equals + 1);
  const bool general_category = name == "General_Category" || name == "gc";
  const bool script = name == "Script" || name == "sc";
  if (!name.empty() && !general_category && !script) return std::nullopt;

  // Lone names and gc=/General_Category= values map to RE2's category name, returned as the first
  // field.
  if (!script) {
    for (const auto& [js, engine] : kGeneralCategories) {
      if (js == value) return Property{engine, {}};
    }
  }
  // Range properties work only as lone names: "ASCII" resolves, "gc=ASCII" does not.
  if (name.empty()) {
    for (const auto& [js, ranges] : kRangeProperties) {
      if (js == value) return Property{{}, ranges};
    }
  }
  if (script && !value.empty()) {
    for (const auto& [js, engine] : kGeneralCategories) {
      if (js == value) return std::nullopt;
    }
    for (auto other : kOtherGeneralCategories) {
      if (other == value) return std::nullopt;
    }
    // RE2 knows scripts by their long names, as JavaScript does; it refuses the short ones.
    const RE2 probe("\\p{" + std::string(value) + "}", RE2::Quiet);
    // The compiled probe tells whether RE2 knows the script: "sc=Greek" compiles "\p{Greek}" and
    // yields "Greek". "Any" is excluded because RE2 accepts it, though it is no script.
    if (value != "Any" && probe.ok()) return Property{value, {}};
  }
  return std::nullopt;
}

}  // namespace halvix::permissions::urlpattern
