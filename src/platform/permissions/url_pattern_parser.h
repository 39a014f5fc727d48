// URL Pattern syntax: the tokenizer, the part list of a pattern string, and what is generated
// from a part list (regular expression, names, normalised pattern string).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace halvix::permissions::urlpattern {

enum class TokenType { Open, Close, Regexp, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };
enum class TokenizePolicy { Strict, Lenient };

struct Token {
  TokenType type;
  std::size_t index;  // code point index into the input
  std::string value;  // UTF-8
};

// Input as code points, so that indexes count characters as the standard does.
std::u32string to_code_points(std::string_view utf8);
std::string to_utf8(std::u32string_view code_points);

Result<std::vector<Token>> tokenize(const std::u32string& input, TokenizePolicy policy);

enum class PartType { FixedText, Regexp, SegmentWildcard, FullWildcard };
enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

struct Part {
  PartType type;
  std::string value;
  Modifier modifier = Modifier::None;
  std::string name;
  std::string prefix;
  std::string suffix;
};

struct PatternOptions {
  std::string delimiter;  // one code point or empty
  std::string prefix;     // one code point or empty
  bool ignore_case = false;
};

using EncodingCallback = std::function<Result<std::string>(std::string_view)>;

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode);

struct RegexpAndNames {
  std::string regexp;
  std::vector<std::string> names;
};
// In the matching engine's syntax; Regexp parts must already be in it.
RegexpAndNames generate_regexp(const std::vector<Part>& parts, const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);

std::string escape_pattern_string(std::string_view input);
std::string escape_regexp_string(std::string_view input);
std::string segment_wildcard_regexp(const PatternOptions& options);

}  // namespace halvix::permissions::urlpattern
