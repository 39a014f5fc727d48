// Domain to ASCII: UTS #46 processing (ICU's implementation) with the URL Standard's flags, run on
// a few dozen labels at a time so that its cost grows with the length of the domain, not its square.
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "platform/url/url.h"

namespace halvix::url {
namespace {

const UIDNA* uts46() {
  // CheckBidi and CheckJoiners on; UseSTD3ASCIIRules off (beStrict is false); never transitional.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// Errors that only CheckHyphens and VerifyDnsLength report; both are off.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU rewrites the rest of the name after each label it converts, so one call costs the square of
// its labels. Groups this small keep that cost a constant factor.
constexpr std::size_t kGroupLabels = 64;
constexpr std::size_t kGroupBytes = 4096;

// Probe labels for the bidi rule, which binds every label once any label is right-to-left:
// "1" is left-to-right and breaks the rule, "\u0628" is right-to-left and keeps it.
constexpr std::string_view kBreaksBidiRule = "1";
constexpr std::string_view kRightToLeft = "\xD8\xA8";

// ICU's UTS #46 mapping, the data behind the conversion above.
const UNormalizer2* uts46_mapping() {
  static const UNormalizer2* const mapping = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* opened = unorm2_getInstance(nullptr, "uts46", UNORM2_COMPOSE, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return mapping;
}

// ICU sorts a run of combining marks by insertion, so a long run costs the square of its length.
// The run is the one ICU sorts: counted on the mapped, decomposed text, where a code point that maps
// to nothing (U+00AD and the other ignorables) joins the marks on both sides of it and one that
// maps to marks (U+0F73) extends a run. ICU 72 refuses a label that needs Punycode and is longer
// than 1000 UTF-16 units after mapping and NFC ("a" + 999 x U+0301 passes, one more fails; 1000 x
// U+00E9 passes, 1001 fails). A run of marks after mapping holds no label stop and no ASCII, so it
// stays in one label that needs Punycode, or that starts "xn--" and fails as Punycode; NFC folds at
// most a few of its marks into the letter before it and no two marks into one, so a run longer than
// 1000 always fails. Eight times that is refused before ICU sees it.
constexpr std::size_t kMaxMarkRun = 8192;

bool has_long_mark_run(const UNormalizer2* mapping, std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::size_t run = 0;
  auto add = [&](UChar32 c) {
    run = unorm2_getCombiningClass(mapping, c) != 0 ? run + 1 : 0;
    return run > kMaxMarkRun;
  };
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // ASCII maps to ASCII, and ICU reads a malformed byte as U+FFFD: letters, never marks.
    if (c < 0x80) {
      run = 0;
      continue;
    }
    UChar mapped[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t units = unorm2_getDecomposition(mapping, c, mapped, 32, &status);
    if (U_FAILURE(status) || units < 0) {
      if (add(c)) return true;
      continue;
    }
    for (int32_t k = 0; k < units;) {
      UChar32 m = 0;
      U16_NEXT(mapped, k, units, m);
      if (add(m)) return true;
    }
  }
  return false;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Length of the label separator at text[i]: "." or one of the three stops that map to it; else 0.
std::size_t separator_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b == '.') return 1;
  if (b != 0xE3 && b != 0xEF) return 0;
  const std::string_view stop = text.substr(i, 3);
  return (stop == "\xE3\x80\x82" || stop == "\xEF\xBC\x8E" || stop == "\xEF\xBD\xA1") ? 3 : 0;
}

// The domain cut between labels into groups of at most kGroupLabels labels and, unless one label
// is longer, kGroupBytes bytes. The separators between groups are left out.
std::vector<std::string_view> label_groups(std::string_view domain) {
  std::vector<std::string_view> groups;
  std::size_t start = 0;
  std::size_t labels = 0;
  std::size_t i = 0;
  for (;;) {
    std::size_t separator = 0;
    while (i < domain.size() && (separator = separator_at(domain, i)) == 0) ++i;
    ++labels;
    if (i == domain.size()) break;
    if (labels == kGroupLabels || i - start >= kGroupBytes) {
      groups.push_back(domain.substr(start, i - start));
      start = i + separator;
      labels = 0;
    }
    i += separator;
  }
  groups.push_back(domain.substr(start));
  return groups;
}

// Appends ICU's ASCII form of text to out and returns the errors that count; nothing when ICU
// cannot convert it at all (a label too long for Punycode, for one).
std::optional<std::uint32_t> append_converted(const UIDNA* idna, std::string_view text, std::string& out) {
  // An empty label stays empty; its only error is one that does not count.
  if (text.empty()) return 0U;
  const std::size_t start = out.size();
  std::size_t capacity = text.size() * 4 + 16;
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(start + capacity);
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, text.data(), static_cast<int32_t>(text.size()),
                                                  out.data() + start, static_cast<int32_t>(capacity), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      capacity = static_cast<std::size_t>(length);
      continue;
    }
    if (U_FAILURE(status)) break;
    out.resize(start + static_cast<std::size_t>(length));
    return info.errors & ~kIgnoredErrors;
  }
  out.resize(start);
  return std::nullopt;
}

// Whether ICU finds the bidi rule broken in group followed by one more label.
bool breaks_bidi_rule_with(const UIDNA* idna, std::string_view group, std::string_view label) {
  std::string text(group);
  text += '.';
  text += label;
  std::string ascii;
  const auto errors = append_converted(idna, text, ascii);
  return !errors || (*errors & UIDNA_ERROR_BIDI) != 0;
}

// Whether a group may hold a right-to-left label: every code point below U+0580 maps to
// left-to-right or neutral text, and an "xn--" label needs a hyphen.
bool may_be_right_to_left(std::string_view group) {
  for (char c : group) {
    if (static_cast<unsigned char>(c) >= 0xD6 || c == '-') return true;
  }
  return false;
}

// Each group kept the bidi rule on its own; across groups, the rule binds all of them once any
// holds a right-to-left label. A probe label of known standing tells which groups do.
bool breaks_bidi_rule_across(const UIDNA* idna, const std::vector<std::string_view>& groups) {
  bool right_to_left = false;
  for (std::string_view group : groups) {
    if (may_be_right_to_left(group) && breaks_bidi_rule_with(idna, group, kBreaksBidiRule)) {
      right_to_left = true;
      break;
    }
  }
  if (!right_to_left) return false;
  for (std::string_view group : groups) {
    if (breaks_bidi_rule_with(idna, group, kRightToLeft)) return true;
  }
  return false;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) {
    // An ASCII domain only needs lower-casing; its "xn--" labels are taken as they are.
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (out.empty()) return Error{"empty host"};
    return out;
  }
  const UIDNA* idna = uts46();
  const UNormalizer2* mapping = uts46_mapping();
  if (idna == nullptr || mapping == nullptr) return Error{"international domain names are not available"};
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    return Error{"invalid international domain name"};
  }
  if (has_long_mark_run(mapping, domain)) return Error{"invalid international domain name"};
  const auto groups = label_groups(domain);
  std::string out;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out.push_back('.');
    const auto errors = append_converted(idna, groups[g], out);
    if (!errors || *errors != 0) return Error{"invalid international domain name"};
  }
  if (groups.size() > 1 && breaks_bidi_rule_across(idna, groups)) return Error{"invalid international domain name"};
  if (out.empty()) return Error{"empty host"};
  return out;
}

}  // namespace halvix::url
