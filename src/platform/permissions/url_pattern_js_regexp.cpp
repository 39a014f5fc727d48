// JavaScript regular-expression syntax (the "u" flag) read and written out again in RE2's syntax.
// Every piece is parsed by JavaScript's grammar and written in a form RE2 cannot read otherwise
// (literals other than letters and digits as "\x{…}"), so no RE2-only syntax gets through and no
// bracket is hidden from this scan.
#include "platform/permissions/url_pattern_js_regexp.h"

#include <algorithm>
#include <optional>
#include <set>

#include "platform/permissions/url_pattern_js_char_sets.h"

namespace halvix::permissions::urlpattern {
namespace {

// RE2 refuses larger counts; JavaScript takes them.
constexpr unsigned kMaxRepeat = 1000;

// An empty JavaScript class "[]" matches nothing and "[^]" matches anything. as_class writes these
// two full-range forms instead of an empty bracket pair.
constexpr std::string_view kNothing = "[^\\x{0}-\\x{10FFFF}]";
constexpr std::string_view kAnything = "[\\x{0}-\\x{10FFFF}]";

Error invalid(std::string_view why) { return Error{"invalid regular expression in URL pattern: " + std::string(why)}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Precondition: is_hex(c). OR-ing 0x20 lower-cases a hex letter, e.g. 'F' (0x46) becomes 'f'
// (0x66), giving 0x66 - 'a' + 10 = 15.
unsigned hex_value(char c) {
  if (is_digit(c)) return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}
// Characters of a "(?<name>…)" group name: a letter, '_' or '$', plus digits after the first
// character.
bool is_name_char(char c, bool first) { return is_letter(c) || c == '_' || c == '$' || (!first && is_digit(c)); }
// An escape of any of these characters stands for the character itself. character_escape also
// accepts '/' in the same way.
bool is_syntax_character(char c) { return std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos; }

// One member of a class: a character (which may end a range) or a set written as class members.
struct ClassItem {
  // Set for a single code point, which may be a range end. Otherwise it is empty and `set` holds
  // class members, such as those of \d or \p{…}.
  std::optional<char32_t> character;
  std::string set;

  std::string members() const { return character ? code_point(*character) : set; }
};

// Single-use: i_ only moves forward and names_ collects group names across the whole text, so run
// is meant to be called once per instance.
class Translator {
 public:
  Translator(std::string_view text, bool ignore_case) : text_(text), ignore_case_(ignore_case) {}

  Result<std::string> run() {
    // The pattern's tokenizer lets only ASCII into a group; anything else would be read byte by byte.
    for (char c : text_) {
      // Each byte is checked rather than each character, so any byte of a multi-byte UTF-8
      // sequence (every one is 0x80 or above) fails the whole group before parsing starts.
      if (static_cast<unsigned char>(c) >= 0x80) return invalid("a character beyond ASCII in a group");
    }
    std::string out;
    std::size_t depth = 0;
    // Starts false, so a quantifier at the very start is refused as "nothing to repeat".
    bool quantifiable = false;  // the last piece is an atom that a quantifier may follow
    while (!at_end()) {
      const char c = text_[i_++];
      switch (c) {
        case '(': {
          auto opened = open_group();
          if (!opened) return opened.error();
          // Every group is written non-capturing, named or not. The name is only checked for
          // syntax and duplicates in open_group.
          out += "(?:";
          ++depth;
          quantifiable = false;
          continue;
        }
        case ')':
          if (depth == 0) return invalid("unmatched )");
          --depth;
          out += ')';
          quantifiable = true;
          continue;
        case '|':
          out += '|';
          quantifiable = false;
          continue;
        case '^':
        case '$':
          out += c;
          quantifiable = false;
          continue;
        case '*':
        case '+':
        case '?':
        case '{': {
          // With the "u" flag a '{' that does not begin a well-formed quantifier is an error, not
          // a literal. The shape is checked first because read_braces_quantifier relies on it.
          if (c == '{' && !braces_quantifier()) return invalid("incomplete quantifier");
          if (!quantifiable) return invalid("nothing to repeat");
          auto quantifier = c == '{' ? read_braces_quantifier() : Result<std::string>(std::string(1, c));
          if (!quantifier) return quantifier.error();
          out += *quantifier;
          // A '?' right after a quantifier makes it lazy and is copied as is, e.g. "a{2,3}?"
          // becomes the literal a followed by "{2,3}?".
          if (!at_end() && text_[i_] == '?') {
            out += '?';
            ++i_;
          }
          // A quantifier cannot itself be quantified, so "a**" fails at the second '*'.
          quantifiable = false;
          continue;
        }
        case '}':
        case ']':
          return invalid(std::string("lone ") + c);
        case '[': {
          auto set = character_class();
          if (!set) return set.error();
          out += *set;
          quantifiable = true;
          continue;
        }
        case '.':
          // JavaScript's '.' matches every code point except the line terminators listed in
          // kLineTerminators, so it is written as that negated class.
          out += "[^" + class_members(kLineTerminators) + "]";
          quantifiable = true;
          continue;
        case '\\': {
          if (at_end()) return invalid("it ends in a lone backslash");
          const char e = text_[i_];
          if (e == 'b' || e == 'B') {
            // With ignoreCase JavaScript counts long s and the Kelvin sign as word characters; RE2 does not.
            if (ignore_case_) return invalid("\\b and \\B are not supported with ignoreCase");
            out += '\\';
            out += e;
            ++i_;
            quantifiable = false;
            continue;
          }
          // \1 through \9 and \k are backreferences. \0 is left to character_escape, which reads
          // it as NUL.
          if (e == 'k' || (e >= '1' && e <= '9')) return invalid("backreferences are not supported");
          auto item = escape(false);
          if (!item) return item.error();
          // A single character is written with code_point; a set of members such as \d or \p{…} is
          // wrapped in brackets as its own class.
          out += item->character ? code_point(*item->character) : as_class(item->set, false);
          quantifiable = true;
          continue;
        }
        default:
          out += code_point(static_cast<unsigned char>(c));
          quantifiable = true;
          continue;
      }
    }
    // Each '(' raised depth and each ')' lowered it, so a nonzero depth here means a group was
    // never closed.
    if (depth != 0) return invalid("unterminated group");
    return out;
  }

 private:
  bool at_end() const { return i_ >= text_.size(); }
  bool next_is(std::string_view s) const { return text_.substr(i_, s.size()) == s; }

  // An empty member string comes only from "[]" or "[^]", which have no members to write.
  static std::string as_class(const std::string& members, bool negated) {
    if (members.empty()) return std::string(negated ? kAnything : kNothing);
    return (negated ? "[^" : "[") + members + "]";
  }

  // After "(": only "(?:" and "(?<name>" open a group here.
  Result<void> open_group() {
    if (!next_is("?")) return invalid("unknown group");
    if (next_is("?:")) {
      i_ += 2;
      return {};
    }
    if (next_is("?=") || next_is("?!") || next_is("?<=") || next_is("?<!")) {
      return invalid("lookahead and lookbehind are not supported");
    }
    if (!next_is("?<")) return invalid("unknown group");
    std::size_t end = i_ + 2;
    while (end < text_.size() && is_name_char(text_[end], end == i_ + 2)) ++end;
    if (end == i_ + 2 || end >= text_.size() || text_[end] != '>') return invalid("malformed group name");
    // names_ spans the whole text, so a name reused in any later group is refused.
    if (!names_.insert(std::string(text_.substr(i_ + 2, end - i_ - 2))).second) {
      return invalid("duplicate group name");
    }
    i_ = end + 1;
    return {};
  }

  // At the character after "{": digits, optionally "," and digits, then "}".
  bool braces_quantifier() const {
    std::size_t j = i_;
    const std::size_t first = j;
    while (j < text_.size() && is_digit(text_[j])) ++j;
    if (j == first) return false;
    if (j < text_.size() && text_[j] == ',') {
      ++j;
      while (j < text_.size() && is_digit(text_[j])) ++j;
    }
    return j < text_.size() && text_[j] == '}';
  }

  unsigned read_count() {
    unsigned n = 0;
    while (!at_end() && is_digit(text_[i_])) {
      // The running value is clamped at kMaxRepeat + 1, so a long digit run cannot overflow and
      // still reads as over the limit. For example, "{99999}" stops at 1001 and is refused.
      n = std::min(n * 10 + static_cast<unsigned>(text_[i_] - '0'), kMaxRepeat + 1);
      ++i_;
    }
    return n;
  }

  Result<std::string> read_braces_quantifier() {
    const unsigned low = read_count();
    std::optional<unsigned> high = low;
    std::string out = "{" + std::to_string(low);
    // braces_quantifier has already checked that the digits are followed by ',' or '}', so this
    // index is within the text.
    if (text_[i_] == ',') {
      ++i_;
      out += ',';
      // "{2,}" has no upper digits, so high becomes nullopt and the bound is written open as
      // "{2,}".
      high = at_end() || !is_digit(text_[i_]) ? std::nullopt : std::optional<unsigned>(read_count());
      if (high) out += std::to_string(*high);
    }
    ++i_;  // "}"
    if (low > kMaxRepeat || (high && *high > kMaxRepeat)) {
      return invalid("a repetition count over " + std::to_string(kMaxRepeat));
    }
    if (high && *high < low) return invalid("numbers out of order in a quantifier");
    return out + "}";
  }

  // After "[": the members up to "]".
  Result<std::string> character_class() {
    // The '^' negates only when it is the first character after '['.
    const bool negated = next_is("^");
    if (negated) ++i_;
    std::string members;
    while (true) {
      if (at_end()) return invalid("unterminated character class");
      // Reaching ']' straight away gives "[]" or "[^]", which have empty members.
      if (text_[i_] == ']') {
        ++i_;
        return as_class(members, negated);
      }
      // The standard's own flag ("v") reads these as nested classes, difference and intersection,
      // "u" as plain characters; RE2 has neither reading, so they are refused.
      if (text_[i_] == '[' || next_is("--") || next_is("&&")) return set_notation();
      auto first = class_atom();
      if (!first) return first.error();
      if (next_is("--")) return set_notation();
      // A '-' just before ']' is a literal, so "[a-]" holds 'a' and '-'. A '-' at the very end of
      // the text also stays a literal and then fails as unterminated.
      if (next_is("-") && i_ + 1 < text_.size() && text_[i_ + 1] != ']') {
        ++i_;
        auto last = class_atom();
        if (!last) return last.error();
        // A set escape cannot be a range endpoint, so "[\d-z]" is refused.
        if (!first->character || !last->character) return invalid("a class range must be between two characters");
        if (*first->character > *last->character) return invalid("class range out of order");
        members += code_point(*first->character) + "-" + code_point(*last->character);
        continue;
      }
      members += first->members();
    }
  }

  static Error set_notation() { return invalid("set notation in a class is not supported"); }

  // Precondition: not at the end of the text, which character_class checks before each call.
  Result<ClassItem> class_atom() {
    const char c = text_[i_++];
    if (c != '\\') return ClassItem{static_cast<unsigned char>(c), {}};
    if (at_end()) return invalid("it ends in a lone backslash");
    // Inside a class "\b" is backspace (0x08); outside one, run reads it as a word boundary.
    if (text_[i_] == 'b') {  // backspace, in a class
      ++i_;
      return ClassItem{0x08, {}};
    }
    return escape(true);
  }

  // After "\": a character class escape or a character escape.
  Result<ClassItem> escape(bool in_class) {
    const char e = text_[i_++];
    switch (e) {
      case 'd':
        return ClassItem{std::nullopt, class_members(kDigit)};
      case 'D':
        // \D, \S and \W are the complements of the positive sets, written as explicit ranges.
        return ClassItem{std::nullopt, class_members(complement(kDigit))};
      case 's':
        return ClassItem{std::nullopt, class_members(kSpace)};
      case 'S':
        return ClassItem{std::nullopt, class_members(complement(kSpace))};
      case 'w':
        return ClassItem{std::nullopt, ignore_case_ ? class_members(kWordFolded) : class_members(kWord)};
      case 'W':
        return ClassItem{std::nullopt, class_members(ignore_case_ ? complement(kWordFolded) : complement(kWord))};
      case 'p':
      case 'P':
        return property(e == 'P');
      default:
        break;
    }
    auto c = character_escape(e, in_class);
    if (!c) return c.error();
    return ClassItem{*c, {}};
  }

  Result<char32_t> character_escape(char e, bool in_class) {
    switch (e) {
      case 'f':
        return 0x0C;
      case 'n':
        return 0x0A;
      case 'r':
        return 0x0D;
      case 't':
        return 0x09;
      case 'v':
        return 0x0B;
      case 'c':
        if (at_end() || !is_letter(text_[i_])) return invalid("\\c must be followed by a letter");
        // The letter's code modulo 32 gives the control character. For example, "\cJ" is 'J' (0x4A
        // = 74), and 74 % 32 = 10, a line feed.
        return static_cast<char32_t>(text_[i_++] % 32);
      case '0':
        // "\0" is NUL only when no digit follows; "\01" would be a legacy octal escape.
        if (!at_end() && is_digit(text_[i_])) return invalid("octal escapes are not supported");
        return 0;
      case 'x': {
        if (i_ + 2 > text_.size() || !is_hex(text_[i_]) || !is_hex(text_[i_ + 1])) {
          return invalid("malformed \\x escape");
        }
        // For example, "\x41" gives 4 * 16 + 1 = 0x41.
        const char32_t value = hex_value(text_[i_]) * 16 + hex_value(text_[i_ + 1]);
        i_ += 2;
        return value;
      }
      case 'u':
        return unicode_escape();
      case '-':
        if (in_class) return '-';
        break;
      default:
        // Only syntax characters and '/' may be escaped as themselves; any other letter or symbol
        // after '\' falls through and is refused.
        if (is_syntax_character(e) || e == '/') return static_cast<char32_t>(e);
        if (is_digit(e)) return invalid("octal escapes are not supported");
        break;
    }
    // What RE2 alone reads (\Q…\E, \A, \z, \C, \pN, octal) and every other identity escape.
    return invalid(std::string("unknown escape \\") + e);
  }

  // Reads exactly four hex digits and advances i_ only when all four are valid.
  std::optional<char32_t> four_hex_digits() {
    if (i_ + 4 > text_.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      if (!is_hex(text_[i_ + k])) return std::nullopt;
      value = value * 16 + hex_value(text_[i_ + k]);
    }
    i_ += 4;
    return value;
  }

  // After "\u": "XXXX", a surrogate pair "XXXX\uXXXX" (one character), or "{X…}".
  Result<char32_t> unicode_escape() {
    if (next_is("{")) {
      std::size_t j = i_ + 1;
      char32_t value = 0;
      while (j < text_.size() && is_hex(text_[j])) {
        value = std::min<char32_t>(value * 16 + hex_value(text_[j]), kMaxCodePoint + 1);
        ++j;
      }
      if (j == i_ + 1 || j >= text_.size() || text_[j] != '}' || value > kMaxCodePoint) {
        return invalid("malformed \\u escape");
      }
      i_ = j + 1;
      return value;
    }
    auto lead = four_hex_digits();
    if (!lead) return invalid("malformed \\u escape");
    if (*lead >= 0xD800 && *lead <= 0xDBFF && next_is("\\u")) {
      const std::size_t at = i_;
      i_ += 2;
      auto trail = four_hex_digits();
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
      // The next escape is not a trail surrogate, so i_ rewinds to it. It is then read as its own
      // escape, and the lead surrogate stands alone.
      i_ = at;
    }
    return *lead;
  }

  // After "\p" or "\P": "{Name}" or "{Name=Value}".
  Result<ClassItem> property(bool negated) {
    // The body ends at the first '}' after i_, so "\p{Script=Greek}" gives the body
    // "Script=Greek".
    const std::size_t close = text_.find('}', i_);
    if (!next_is("{") || close == std::string_view::npos) return invalid("\\p and \\P need a property in braces");
    const std::string_view body = text_.substr(i_ + 1, close - i_ - 1);
    i_ = close + 1;
    const auto found = find_property(body);
    if (!found) return invalid("unsupported property \\p{" + std::string(body) + "}");
    // A property given only as ranges is negated by taking their complement, not by writing \P.
    if (found->engine_name.empty()) {
      return ClassItem{std::nullopt, negated ? class_members(complement(found->ranges)) : class_members(found->ranges)};
    }
    return named_set(found->engine_name, negated);
  }

  // RE2's own property set. With ignoreCase, JavaScript folds the complement of a property while
  // RE2 takes the complement of the folded property; the two differ, so that one is refused.
  Result<ClassItem> named_set(std::string_view engine_name, bool negated) {
    if (negated && ignore_case_) return invalid("\\P{…} is not supported with ignoreCase");
    return ClassItem{std::nullopt, std::string(negated ? "\\P{" : "\\p{") + std::string(engine_name) + "}"};
  }

  // A view into the caller's text, so that text must outlive the Translator.
  std::string_view text_;
  bool ignore_case_;
  std::size_t i_ = 0;
  std::set<std::string, std::less<>> names_;
};

}  // namespace

// Builds a new Translator for each call, so no state carries over between groups.
Result<std::string> translate_regexp_group(std::string_view text, bool ignore_case) {
  return Translator(text, ignore_case).run();
}

}  // namespace halvix::permissions::urlpattern
