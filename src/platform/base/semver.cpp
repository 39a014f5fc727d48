// Semantic version parsing and precedence.
#include "platform/base/semver.h"

#include <algorithm>
#include <charconv>

namespace halvix {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts only non-empty digit strings without a leading zero ("0" itself passes, "01" does not).
// from_chars fails above 2^64-1, so "18446744073709551616" is reported as too large.
Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
  if (!is_digits(s)) return make_error(std::string("invalid ") + what + " number");
  if (s.size() > 1 && s[0] == '0') return make_error(std::string("leading zero in ") + what + " number");
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return make_error(std::string(what) + " number too large");
  return v;
}

// Splits on dots; each piece must be non-empty and use only [0-9A-Za-z-]. "rc.1" gives {"rc","1"},
// while "rc..1" and "rc." fail on an empty identifier. The leading-zero rule applies only to
// pre-release ids, so build "+007" is accepted.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  const char* what = pre_release ? "pre-release" : "build metadata";
  while (true) {
    auto dot = s.find('.');
    std::string_view id = s.substr(0, dot);
    if (id.empty()) return make_error(std::string("empty ") + what + " identifier");
    if (!std::all_of(id.begin(), id.end(), is_ident_char))
      return make_error(std::string("invalid character in ") + what + " identifier");
    if (pre_release && is_digits(id) && id.size() > 1 && id[0] == '0')
      return make_error("leading zero in numeric pre-release identifier");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Both numeric: the longer string after stripping zeros is larger, so "010" beats "9" (length 2
// against 1). A numeric id ranks below an alphanumeric one, and two alphanumeric ids compare byte
// by byte, so "Z" < "a".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  bool an = is_digits(a), bn = is_digits(b);
  if (an && bn) {
    // Numeric: longer digit string is larger once leading zeros are gone (build ids may have them).
    auto strip = [](std::string_view s) {
      auto nz = s.find_first_not_of('0');
      return nz == std::string_view::npos ? std::string_view("0") : s.substr(nz);
    };
    auto sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c <=> 0;
    return std::strong_ordering::equal;
  }
  if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
  int c = a.compare(b);
  return c <=> 0;
}

// The first unequal pair decides; when all shared positions are equal the shorter list is smaller,
// so {"alpha"} < {"alpha","1"}.
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

}  // namespace

// Empty pre or build lists add nothing, so {1,2,3} prints "1.2.3".
std::string Semver::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  auto join = [&s](char lead, const std::vector<std::string>& ids) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      s += i == 0 ? lead : '.';
      s += ids[i];
    }
  };
  join('-', pre);
  join('+', build);
  return s;
}

std::strong_ordering operator<=>(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks its pre-releases: "1.0.0" > "1.0.0-rc.1".
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(a.pre, b.pre); c != 0) return c;
  // Build metadata decides last, so "1.0.0+2" > "1.0.0+1", and only identical versions compare
  // equal.
  return compare_lists(a.build, b.build);
}

// '+' is split off first, so a '-' inside build metadata stays there: "1.0.0+a-b" has build "a-b"
// and no pre-release. The first remaining '-' starts the pre-release, so "1.0.0-rc-1" has pre
// "rc-1".
Result<Semver> parse_semver(std::string_view text) {
  Semver v;
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = core.find('.');
    if (i < 2 && dot == std::string_view::npos) return make_error("unexpected end of input while parsing version");
    parts[i] = core.substr(0, i < 2 ? dot : std::string_view::npos);
    if (i < 2) core.remove_prefix(dot + 1);
  }
  auto major = parse_number(parts[0], "major");
  if (!major) return major.error();
  auto minor = parse_number(parts[1], "minor");
  if (!minor) return minor.error();
  auto patch = parse_number(parts[2], "patch");
  if (!patch) return patch.error();
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // has_pre keeps "1.0.0-" apart from "1.0.0": the empty text after the dash fails as an empty
  // pre-release identifier instead of being read as no pre-release.
  if (has_pre) {
    auto ids = parse_identifiers(pre, true);
    if (!ids) return ids.error();
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = parse_identifiers(build, false);
    if (!ids) return ids.error();
    v.build = std::move(*ids);
  }
  return v;
}

}  // namespace halvix
