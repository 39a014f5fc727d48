// URL Pattern regular expressions on RE2, whose matching never backtracks.
#include "platform/permissions/url_pattern_regexp.h"

#include <re2/re2.h>

#include <set>
#include <string>

namespace halvix::permissions::urlpattern {
namespace {

// The engine's cost per input character grows with the size of its program and, when it reports
// groups, with the square of their number. Both are capped when the pattern is made, so that a
// value at the input bound costs milliseconds at worst (a test without groups, microseconds).
constexpr std::size_t kMaxProgramSize = 2048;
constexpr std::size_t kMaxGroups = 32;
// The engine's memory for one expression (its default): the program and the lazily built states.
constexpr int64_t kMaxProgramMemory = 8 << 20;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_name_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$') return true;
  return !first && c >= '0' && c <= '9';
}

Error invalid(std::string_view why) { return Error{"invalid regular expression in URL pattern: " + std::string(why)}; }

Error too_large() {
  return invalid("the pattern is too large (at most " + std::to_string(kMaxGroups) + " groups and " +
                 std::to_string(kMaxProgramSize) + " steps in one component)");
}

// "\uXXXX" or "\u{X…}" at text[i] (the backslash), written as the engine's "\x{…}"; returns the
// length read, or 0 when it is not a well-formed escape.
std::size_t translate_unicode_escape(std::string_view text, std::size_t i, std::string& out) {
  std::size_t start = i + 2;
  std::size_t end = start;
  if (start < text.size() && text[start] == '{') {
    end = ++start;
    while (end < text.size() && is_hex(text[end])) ++end;
    if (end == start || end - start > 6 || end >= text.size() || text[end] != '}') return 0;
    out += "\\x{" + std::string(text.substr(start, end - start)) + "}";
    return end + 1 - i;
  }
  while (end < text.size() && end - start < 4 && is_hex(text[end])) ++end;
  if (end - start != 4) return 0;
  out += "\\x{" + std::string(text.substr(start, 4)) + "}";
  return end - i;
}

}  // namespace

Result<std::string> translate_regexp_group(std::string_view text) {
  std::string out;
  std::set<std::string, std::less<>> names;
  bool in_class = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\') {
      if (i + 1 == text.size()) return invalid("it ends in a lone backslash");
      const char e = text[i + 1];
      if (!in_class && ((e >= '1' && e <= '9') || e == 'k')) {
        return invalid("backreferences are not supported");
      }
      if (e == 'u') {
        const std::size_t length = translate_unicode_escape(text, i, out);
        if (length == 0) return invalid("malformed \\u escape");
        i += length - 1;
        continue;
      }
      out += c;
      out += e;
      ++i;
      continue;
    }
    if (in_class) {
      if (c == ']') in_class = false;
      // Inside a class "[" is itself; the engine would read "[:" as the start of a named class.
      out += c == '[' ? "\\[" : std::string(1, c);
      continue;
    }
    if (c == '[') {
      // "[]" matches nothing and "[^]" anything; the engine would take the "]" as a member.
      if (text.substr(i, 2) == "[]") {
        out += "[^\\x00-\\x{10FFFF}]";
        i += 1;
        continue;
      }
      if (text.substr(i, 3) == "[^]") {
        out += "(?s:.)";
        i += 2;
        continue;
      }
      in_class = true;
      out += c;
      if (i + 1 < text.size() && text[i + 1] == '^') {
        out += '^';
        ++i;
      }
      continue;
    }
    if (c == '(' && i + 1 < text.size() && text[i + 1] == '?') {
      const std::string_view rest = text.substr(i + 2);
      if (rest.substr(0, 1) == ":") {
        out += "(?:";
        i += 2;
        continue;
      }
      if (rest.substr(0, 1) == "=" || rest.substr(0, 1) == "!" || rest.substr(0, 2) == "<=" ||
          rest.substr(0, 2) == "<!") {
        return invalid("lookahead and lookbehind are not supported");
      }
      if (rest.substr(0, 1) == "<") {
        std::size_t end = 1;
        while (end < rest.size() && is_name_char(rest[end], end == 1)) ++end;
        if (end == 1 || end >= rest.size() || rest[end] != '>') return invalid("malformed group name");
        if (!names.insert(std::string(rest.substr(1, end - 1))).second) return invalid("duplicate group name");
        out += "(?:";
        i += 2 + end;
        continue;
      }
      return invalid("unknown group");
    }
    out += c;
  }
  return out;
}

Result<LinearRegexp> LinearRegexp::compile(const std::string& regexp, bool ignore_case, std::size_t groups) {
  if (groups > kMaxGroups) return too_large();
  RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!ignore_case);
  options.set_max_mem(kMaxProgramMemory);
  auto re = std::make_shared<const RE2>(regexp, options);
  if (!re->ok()) {
    if (re->error_code() == RE2::ErrorPatternTooLarge) return too_large();
    return invalid(re->error());
  }
  if (static_cast<std::size_t>(re->ProgramSize()) > kMaxProgramSize) return too_large();
  if (re->NumberOfCapturingGroups() < 0 || static_cast<std::size_t>(re->NumberOfCapturingGroups()) != groups) {
    return invalid("unexpected capturing groups");
  }
  LinearRegexp out;
  out.re_ = std::move(re);
  out.groups_ = groups;
  return out;
}

bool LinearRegexp::match(std::string_view input, std::vector<std::optional<std::string>>* groups) const {
  if (input.size() > kMaxRegexpInputLength) return false;
  // A group that matched empty text must still point somewhere, or it reads as no match.
  const re2::StringPiece text(input.data() != nullptr ? input.data() : "", input.size());
  if (groups == nullptr) return re_->Match(text, 0, text.size(), RE2::ANCHOR_BOTH, nullptr, 0);
  std::vector<re2::StringPiece> found(groups_ + 1);
  if (!re_->Match(text, 0, text.size(), RE2::ANCHOR_BOTH, found.data(), static_cast<int>(found.size()))) {
    return false;
  }
  groups->clear();
  for (std::size_t g = 1; g < found.size(); ++g) {
    groups->push_back(found[g].data() != nullptr ? std::optional<std::string>(std::string(found[g].data(), found[g].size())) : std::nullopt);
  }
  return true;
}

}  // namespace halvix::permissions::urlpattern
