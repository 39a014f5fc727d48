// URL Pattern tokenizer, part-list parser and generators.
#include "platform/permissions/url_pattern_parser.h"

#include <optional>

namespace halvix::permissions::urlpattern {
namespace {

bool is_ascii(char32_t c) { return c < 0x80; }

// ASCII identifiers per the standard; other code points are taken as identifier characters.
bool is_name_code_point(char32_t c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_') return true;
  if (!first && ((c >= '0' && c <= '9') || c == 0x200C || c == 0x200D)) return true;
  // U+FFFD is what to_code_points puts in place of malformed bytes. Excluding it makes a bad byte
  // end a name rather than join it.
  return c >= 0x80 && c != 0xFFFD;
}

// Standard UTF-8 encoding by range. For example, U+00E9 becomes 0xC3 (0xC0 | 0xE9 >> 6) followed
// by 0xA9 (0x80 | 0x29).
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::u32string to_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The number of continuation bytes is read from the lead byte's high bits. For example, 0xC3
    // has top bits 110 and so one extra byte; 0xE2 has top bits 1110 and so two.
    int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
    // A lead byte that is not valid, or a sequence cut short by the end of the string, becomes one
    // U+FFFD, and decoding resumes at the next byte.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size()) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    // The lead byte keeps only its payload bits. For example, 0xC3 & 0x1F = 0x03, and with 0xA9
    // this gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    // On a bad continuation byte only the lead byte is replaced, so the following bytes are
    // decoded afresh.
    if (!ok) {
      out += U'\uFFFD';
      ++i;
      continue;
    }
    out += c;
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_utf8(out, c);
  return out;
}

Result<std::vector<Token>> tokenize(const std::u32string& input, TokenizePolicy policy) {
  std::vector<Token> tokens;
  std::size_t index = 0;
  const std::size_t n = input.size();
  // Each token records the index where it starts and its value as UTF-8, then index jumps to
  // `next`.
  auto add = [&](TokenType type, std::size_t next, std::size_t value_pos, std::size_t value_len) {
    tokens.push_back({type, index, to_utf8(std::u32string_view(input).substr(value_pos, value_len))});
    index = next;
  };
  // Strict policy fails; lenient turns the offending code point into an invalid-char token.
  auto error = [&](std::size_t next, std::size_t value_pos, std::size_t value_len) -> bool {
    if (policy == TokenizePolicy::Strict) return false;
    add(TokenType::InvalidChar, next, value_pos, value_len);
    return true;
  };
  // Any strict-mode failure returns this one message, whatever the offending character was.
  const auto fail = Error{"invalid URL pattern syntax"};

  while (index < n) {
    char32_t c = input[index];
    if (c == '*') {
      add(TokenType::Asterisk, index + 1, index, 1);
    } else if (c == '+' || c == '?') {
      add(TokenType::OtherModifier, index + 1, index, 1);
    } else if (c == '\\') {
      if (index == n - 1) {
        if (!error(index + 1, index, 1)) return fail;
        continue;
      }
      // An escaped-char token's value is only the code point after the backslash, and index moves
      // past both.
      add(TokenType::EscapedChar, index + 2, index + 1, 1);
    } else if (c == '{') {
      add(TokenType::Open, index + 1, index, 1);
    } else if (c == '}') {
      add(TokenType::Close, index + 1, index, 1);
    } else if (c == ':') {
      // The name runs from just after ':' for as long as name code points follow. A ':' with no
      // valid first character after it is an error.
      std::size_t pos = index + 1;
      while (pos < n && is_name_code_point(input[pos], pos == index + 1)) ++pos;
      if (pos == index + 1) {
        if (!error(index + 1, index, 1)) return fail;
        continue;
      }
      add(TokenType::Name, pos, index + 1, pos - index - 1);
    } else if (c == '(') {
      // This scans to the matching ')', counting nested parentheses and skipping each escaped
      // pair. The token's value is the text between the outer parentheses.
      std::size_t depth = 1;
      std::size_t pos = index + 1;
      const std::size_t start = pos;
      bool bad = false;
      while (pos < n) {
        char32_t r = input[pos];
        // A group whose text begins with '?', such as "(?:…)" at the top level, is refused, as is
        // any non-ASCII code point.
        if (!is_ascii(r) || (pos == start && r == '?')) {
          bad = true;
          break;
        }
        if (r == '\\') {
          if (pos == n - 1 || !is_ascii(input[pos + 1])) {
            bad = true;
            break;
          }
          pos += 2;
          continue;
        }
        if (r == ')') {
          if (--depth == 0) {
            ++pos;
            break;
          }
        } else if (r == '(') {
          ++depth;
          // Only non-capturing groups may nest.
          if (pos == n - 1 || input[pos + 1] != '?') {
            bad = true;
            break;
          }
        }
        ++pos;
      }
      // A scan that ran off the end leaves depth above zero. pos - start - 1 is the length of the
      // group's text, so "()" is refused as empty.
      if (!bad && (depth != 0 || pos - start - 1 == 0)) bad = true;
      if (bad) {
        if (!error(index + 1, index, 1)) return fail;
        continue;
      }
      add(TokenType::Regexp, pos, start, pos - start - 1);
    } else {
      add(TokenType::Char, index + 1, index, 1);
    }
  }
  // The closing End token sits at index n with no value. PatternParser::run must consume it to
  // finish without error.
  tokens.push_back({TokenType::End, n, {}});
  return tokens;
}

// Works byte by byte. UTF-8 bytes of non-ASCII characters never equal these ASCII characters, so
// they pass through unchanged.
std::string escape_pattern_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string escape_regexp_string(std::string_view input) {
  std::string out;
  for (char c : input) {
    if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

// A lazy run of one or more characters other than the delimiter, e.g. "[^\/]+?" for "/". The
// delimiter is escaped so the class text stays literal.
std::string segment_wildcard_regexp(const PatternOptions& options) {
  return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

namespace {

class PatternParser {
 public:
  // options_ and encode_ are kept as references, so both must outlive the parser.
  // parse_pattern_string uses the parser only within its own call.
  PatternParser(std::vector<Token> tokens, const PatternOptions& options, const EncodingCallback& encode)
      : tokens_(std::move(tokens)), options_(options), encode_(encode), segment_(segment_wildcard_regexp(options)) {}

  Result<std::vector<Part>> run() {
    while (index_ < tokens_.size()) {
      // A part may be introduced by a single char token, then a name, then a regexp or '*'. An
      // unused char token is treated as fixed text below.
      const Token* char_token = consume(TokenType::Char);
      const Token* name_token = consume(TokenType::Name);
      const Token* regexp_or_wildcard = consume_regexp_or_wildcard(name_token);
      if (name_token || regexp_or_wildcard) {
        std::string prefix = char_token ? char_token->value : "";
        // Only a char equal to options_.prefix becomes the part's prefix. For example, with prefix
        // "/", "/:id" has prefix "/", but ".:id" puts '.' into the pending fixed text.
        if (!prefix.empty() && prefix != options_.prefix) {
          pending_ += prefix;
          prefix.clear();
        }
        // Pending fixed text is emitted before the part so that parts_ keeps the order of the
        // pattern.
        if (auto r = flush_pending(); !r) return r.error();
        const Token* modifier = consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, "", modifier); !r) return r.error();
        continue;
      }
      const Token* fixed = char_token ? char_token : consume(TokenType::EscapedChar);
      if (fixed) {
        pending_ += fixed->value;
        continue;
      }
      // A "{…}" group: fixed prefix text, an optional name and regexp, fixed suffix text, then a
      // required '}' and an optional modifier.
      if (consume(TokenType::Open)) {
        std::string prefix = consume_text();
        name_token = consume(TokenType::Name);
        regexp_or_wildcard = consume_regexp_or_wildcard(name_token);
        std::string suffix = consume_text();
        if (!consume(TokenType::Close)) return Error{"invalid URL pattern: unbalanced group"};
        const Token* modifier = consume_modifier();
        if (auto r = add_part(prefix, name_token, regexp_or_wildcard, suffix, modifier); !r) return r.error();
        continue;
      }
      if (auto r = flush_pending(); !r) return r.error();
      // Any token not handled above must be End. For example, a lone '?' or '}' at this point is
      // an error.
      if (!consume(TokenType::End)) return Error{"invalid URL pattern: unexpected token"};
    }
    return std::move(parts_);
  }

 private:
  const Token* consume(TokenType type) {
    if (index_ >= tokens_.size() || tokens_[index_].type != type) return nullptr;
    return &tokens_[index_++];
  }
  const Token* consume_modifier() {
    if (const Token* t = consume(TokenType::OtherModifier)) return t;
    return consume(TokenType::Asterisk);
  }
  // After a name only a parenthesised regexp is taken, so in ":id*" the '*' is left to be read as
  // the modifier.
  const Token* consume_regexp_or_wildcard(const Token* name_token) {
    const Token* t = consume(TokenType::Regexp);
    if (!name_token && !t) t = consume(TokenType::Asterisk);
    return t;
  }
  std::string consume_text() {
    std::string out;
    while (true) {
      const Token* t = consume(TokenType::Char);
      if (!t) t = consume(TokenType::EscapedChar);
      if (!t) return out;
      out += t->value;
    }
  }
  // Text is encoded once, just before a part is emitted or at the end, so adjacent chars and
  // escaped chars become a single FixedText part.
  Result<void> flush_pending() {
    if (pending_.empty()) return {};
    auto encoded = encode_(pending_);
    if (!encoded) return encoded.error();
    pending_.clear();
    parts_.push_back({PartType::FixedText, std::move(*encoded), Modifier::None, {}, {}, {}});
    return {};
  }
  Result<void> add_part(const std::string& prefix, const Token* name_token, const Token* regexp_or_wildcard,
                        const std::string& suffix, const Token* modifier_token) {
    Modifier modifier = Modifier::None;
    if (modifier_token) {
      modifier = modifier_token->value == "?"   ? Modifier::Optional
                 : modifier_token->value == "*" ? Modifier::ZeroOrMore
                                                : Modifier::OneOrMore;
    }
    // A group with only text and no modifier, such as "{abc}", merges into the surrounding fixed
    // text.
    if (!name_token && !regexp_or_wildcard && modifier == Modifier::None) {
      pending_ += prefix;
      return {};
    }
    if (auto r = flush_pending(); !r) return r;
    // A text-only group with a modifier, such as "{abc}?", becomes a FixedText part carrying that
    // modifier. An empty "{}?" adds nothing.
    if (!name_token && !regexp_or_wildcard) {
      if (prefix.empty()) return {};
      auto encoded = encode_(prefix);
      if (!encoded) return encoded.error();
      parts_.push_back({PartType::FixedText, std::move(*encoded), modifier, {}, {}, {}});
      return {};
    }
    std::string regexp;
    if (!regexp_or_wildcard) {
      regexp = segment_;
    } else if (regexp_or_wildcard->type == TokenType::Asterisk) {
      regexp = ".*";
    } else {
      regexp = regexp_or_wildcard->value;
    }
    PartType type = PartType::Regexp;
    // A regexp whose text equals the segment wildcard or ".*" is stored as that wildcard type with
    // an empty value, so it is written back the same way.
    if (regexp == segment_) {
      type = PartType::SegmentWildcard;
      regexp.clear();
    } else if (regexp == ".*") {
      type = PartType::FullWildcard;
      regexp.clear();
    }
    std::string name;
    if (name_token) {
      name = name_token->value;
    } else {
      // Unnamed parts are numbered 0, 1, … in order of appearance. Names written by the user
      // cannot start with a digit, so the two kinds never clash.
      name = std::to_string(next_numeric_name_++);
    }
    // Names must be unique among all non-text parts, which generate_regexp relies on for its name
    // list.
    for (const auto& part : parts_) {
      if (part.type != PartType::FixedText && part.name == name) return Error{"invalid URL pattern: duplicate name"};
    }
    auto encoded_prefix = encode_(prefix);
    if (!encoded_prefix) return encoded_prefix.error();
    auto encoded_suffix = encode_(suffix);
    if (!encoded_suffix) return encoded_suffix.error();
    parts_.push_back({type, std::move(regexp), modifier, std::move(name), std::move(*encoded_prefix),
                      std::move(*encoded_suffix)});
    return {};
  }

  std::vector<Token> tokens_;
  const PatternOptions& options_;
  const EncodingCallback& encode_;
  std::string segment_;
  std::vector<Part> parts_;
  std::string pending_;
  std::size_t index_ = 0;
  int next_numeric_name_ = 0;
};

const char* modifier_text(Modifier m) {
  switch (m) {
    case Modifier::Optional:
      return "?";
    case Modifier::ZeroOrMore:
      return "*";
    case Modifier::OneOrMore:
      return "+";
    case Modifier::None:
      break;
  }
  return "";
}

bool starts_with_digit(std::string_view s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

}  // namespace

Result<std::vector<Part>> parse_pattern_string(std::string_view input, const PatternOptions& options,
                                               const EncodingCallback& encode) {
  auto tokens = tokenize(to_code_points(input), TokenizePolicy::Strict);
  if (!tokens) return tokens.error();
  return PatternParser(std::move(*tokens), options, encode).run();
}

namespace {

// Appends pieces one by one (GCC 12 misreports chained operator+ at -O3 as overlapping copies).
void cat(std::string& out, std::initializer_list<std::string_view> pieces) {
  for (auto piece : pieces) out.append(piece);
}

}  // namespace

RegexpAndNames generate_regexp(const std::vector<Part>& parts, const PatternOptions& options) {
  RegexpAndNames out;
  std::string& r = out.regexp;
  r.push_back('^');
  for (const auto& part : parts) {
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        r += escape_regexp_string(part.value);
      } else {
        // A fixed text part with a modifier is wrapped non-capturing so the modifier covers the
        // whole text, e.g. "(?:abc)?".
        cat(r, {"(?:", escape_regexp_string(part.value), ")", modifier_text(part.modifier)});
      }
      continue;
    }
    // Only non-text parts open a capturing group, so names follow the order of the capturing
    // groups written below.
    out.names.push_back(part.name);
    // "[^]" (no delimiter) is no class to the engine; it reads "(?s:.)" as any code point.
    std::string value = part.type == PartType::SegmentWildcard
                            ? (options.delimiter.empty() ? std::string("(?s:.)+?") : segment_wildcard_regexp(options))
                        : part.type == PartType::FullWildcard  ? std::string(".*")
                                                               : part.value;
    if (part.prefix.empty() && part.suffix.empty()) {
      if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
        cat(r, {"(", value, ")", modifier_text(part.modifier)});
      } else {
        // For '+' and '*' the capture wraps the whole repetition, e.g. "((?:V)+)", so one group
        // returns every repeat.
        cat(r, {"((?:", value, ")", modifier_text(part.modifier), ")"});
      }
      continue;
    }
    auto prefix = escape_regexp_string(part.prefix);
    auto suffix = escape_regexp_string(part.suffix);
    if (part.modifier == Modifier::None || part.modifier == Modifier::Optional) {
      cat(r, {"(?:", prefix, "(", value, ")", suffix, ")", modifier_text(part.modifier)});
      continue;
    }
    // The value repeats with the suffix and prefix between copies. For example, with prefix "/"
    // and '+', this gives "(?:\/((?:V)(?:\/(?:V))*))", and '*' adds a trailing "?".
    cat(r, {"(?:", prefix, "((?:", value, ")(?:", suffix, prefix, "(?:", value, "))*)", suffix, ")"});
    if (part.modifier == Modifier::ZeroOrMore) r += "?";
  }
  r += "$";
  return out;
}

std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
  std::string r;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
    const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (part.type == PartType::FixedText) {
      if (part.modifier == Modifier::None) {
        r += escape_pattern_string(part.value);
      } else {
        cat(r, {"{", escape_pattern_string(part.value), "}", modifier_text(part.modifier)});
      }
      continue;
    }
    const bool custom_name = !starts_with_digit(part.name);
    // A suffix, or a prefix other than the default one, can only be written inside "{…}".
    bool needs_grouping = !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
    // A following name character or unnamed regexp would attach to this ":name". For example,
    // ":id" followed by text "x" is written "{:id}x" rather than ":idx".
    if (!needs_grouping && custom_name && part.type == PartType::SegmentWildcard && part.modifier == Modifier::None &&
        next && next->prefix.empty() && next->suffix.empty()) {
      if (next->type == PartType::FixedText) {
        auto cps = to_code_points(next->value);
        needs_grouping = !cps.empty() && is_name_code_point(cps.front(), false);
      } else {
        needs_grouping = starts_with_digit(next->name);
      }
    }
    // Without braces, a fixed text ending in the prefix character would lend that character to
    // this part on reparsing. For example, "a/" then ":id" is written "a/{:id}".
    if (!needs_grouping && part.prefix.empty() && previous && previous->type == PartType::FixedText &&
        !previous->value.empty() && !options.prefix.empty() && previous->value.back() == options.prefix.back()) {
      needs_grouping = true;
    }
    if (needs_grouping) r += "{";
    r += escape_pattern_string(part.prefix);
    if (custom_name) r += ":" + part.name;
    if (part.type == PartType::Regexp) {
      cat(r, {"(", part.value, ")"});
    } else if (part.type == PartType::SegmentWildcard && !custom_name) {
      cat(r, {"(", segment_wildcard_regexp(options), ")"});
    } else if (part.type == PartType::FullWildcard) {
      // A bare '*' right after an ungrouped part with no modifier would be read as that part's
      // modifier, so it is written "(.*)" there instead.
      if (!custom_name && (!previous || previous->type == PartType::FixedText || previous->modifier != Modifier::None ||
                           needs_grouping || !part.prefix.empty())) {
        r += "*";
      } else {
        r += "(.*)";
      }
    }
    // A suffix starting with a name character is preceded by a backslash so that it is not read as
    // part of the name. For example, ":id" with suffix "x" is written "{:id\x}".
    if (part.type == PartType::SegmentWildcard && custom_name && !part.suffix.empty()) {
      auto cps = to_code_points(part.suffix);
      if (is_name_code_point(cps.front(), false)) r += "\\";
    }
    r += escape_pattern_string(part.suffix);
    if (needs_grouping) r += "}";
    r += modifier_text(part.modifier);
  }
  return r;
}

}  // namespace halvix::permissions::urlpattern
