// Domain to ASCII: UTS #46 processing (ICU's implementation) with the URL Standard's flags, run on
// a few dozen labels at a time so that its cost grows with the length of the domain, not its square.
// ICU sees each group already decomposed with its marks in canonical order, so that its own sorting
// is linear, and checks it without encoding it; the Punycode is ours, since ICU's is quadratic.
#include <unicode/uidna.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/punycode.h"
#include "platform/url/url.h"

namespace halvix::url {
namespace {

const UIDNA* uts46() {
  // CheckBidi and CheckJoiners on; UseSTD3ASCIIRules off (beStrict is false); never transitional.
  // Only ICU's checks run (its conversion to Unicode), so they must be nontransitional as well.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                              UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                          &status);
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
constexpr std::u16string_view kBreaksBidiRule = u"1";
constexpr std::u16string_view kRightToLeft = u"\u0628";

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

// ICU refuses a label that needs Punycode and is longer than 1000 UTF-16 units after mapping and
// NFC (as for runs above). NFC folds at most four code points of the decomposed text into one (no
// letter it writes decomposes into more; three in ICU 72, such as U+1E69), so a label whose
// decomposed form holds more than four times that and a code point that is not ASCII is refused as
// well, whatever else it holds. ICU would sort every run of marks in such a label first.
constexpr std::size_t kMaxDecomposedLabel = 4 * 1000;

// Whether ICU surely refuses text for a long run of marks or a long label, found in one pass.
bool refused_for_length(const UNormalizer2* mapping, std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::size_t run = 0;
  std::size_t label = 0;
  bool label_needs_punycode = false;
  auto add = [&](UChar32 c) {
    run = unorm2_getCombiningClass(mapping, c) != 0 ? run + 1 : 0;
    if (c == '.') {
      label = 0;
      label_needs_punycode = false;
    } else {
      ++label;
      label_needs_punycode = label_needs_punycode || c >= 0x80;
    }
    return run > kMaxMarkRun || (label_needs_punycode && label > kMaxDecomposedLabel);
  };
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    // ICU reads a malformed byte as U+FFFD, a letter. ASCII maps to ASCII, and never to a mark.
    if (c < 0) c = 0xFFFD;
    if (c < 0x80) {
      run = 0;
      if (c == '.') {
        label = 0;
        label_needs_punycode = false;
      } else {
        ++label;
      }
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

// ICU's mapping of text, decomposed, with each run of marks put in canonical order by a stable
// sort. ICU's mapping of this text is its mapping of text (decomposing twice changes nothing, and
// the order is the one ICU would sort into), and everything ICU checks or writes follows from the
// mapped name, so ICU answers on it as on text; but ICU's sort, an insertion sort, now costs
// linear time on any run. A malformed byte becomes U+FFFD, as ICU reads it.
std::u16string decomposed_in_order(const UNormalizer2* mapping, std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto append = [&](UChar32 c) {
    if (U_IS_BMP(c)) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  };
  struct Mark {
    std::uint8_t combining_class;
    UChar32 c;
  };
  std::vector<Mark> run;
  std::vector<UChar32> sorted;
  bool in_order = true;
  const auto flush_run = [&] {
    if (in_order) {
      for (const Mark& m : run) append(m.c);
    } else {
      // A stable counting sort: a run may be long, and there are only 255 classes.
      std::array<std::size_t, 257> starts{};
      for (const Mark& m : run) ++starts[m.combining_class + 1U];
      for (std::size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
      sorted.resize(run.size());
      for (const Mark& m : run) sorted[starts[m.combining_class]++] = m.c;
      for (UChar32 c : sorted) append(c);
    }
    run.clear();
    in_order = true;
  };
  const auto add = [&](UChar32 c) {
    const std::uint8_t combining_class = c < 0x300 ? 0 : unorm2_getCombiningClass(mapping, c);
    if (combining_class != 0) {
      in_order = in_order && (run.empty() || run.back().combining_class <= combining_class);
      run.push_back(Mark{combining_class, c});
      return;
    }
    if (!run.empty()) flush_run();
    append(c);
  };
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) c = 0xFFFD;
    if (c < 0x80) {
      add(c);
      continue;
    }
    UChar mapped[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t units = unorm2_getDecomposition(mapping, c, mapped, 32, &status);
    if (U_FAILURE(status) || units < 0) {
      add(c);
      continue;
    }
    for (int32_t k = 0; k < units;) {
      UChar32 m = 0;
      U16_NEXT(mapped, k, units, m);
      add(m);
    }
  }
  flush_run();
  return out;
}

// The errors that count in ICU's checks of text, all of which its conversion to ASCII makes too;
// nothing when ICU cannot process it at all.
std::optional<std::uint32_t> check_errors(const UIDNA* idna, std::u16string_view text) {
  if (text.empty()) return 0U;
  // A label of Punycode decodes to at most one code point per letter.
  std::u16string unicode(text.size() * 2 + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToUnicode(idna, text.data(), static_cast<int32_t>(text.size()), unicode.data(),
                                               static_cast<int32_t>(unicode.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      unicode.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    return info.errors & ~kIgnoredErrors;
  }
  return std::nullopt;
}

// ICU's mapped form of text: the labels that its conversion writes out.
std::optional<std::u16string> mapped(const UNormalizer2* mapping, std::u16string_view text) {
  std::u16string out(text.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = unorm2_normalize(mapping, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

// ICU's encoder refuses a label of more than 1000 UTF-16 units that needs Punycode.
constexpr std::size_t kMaxEncodedLabel = 1000;

// Appends the ASCII form of one mapped label that ICU's checks passed: ASCII as it is (a label of
// Punycode that decodes as it should stays as written, as ICU keeps it), the rest as Punycode.
bool append_ascii_label(std::u16string_view label, std::string& out) {
  const bool ascii = std::all_of(label.begin(), label.end(), [](char16_t u) { return u < 0x80; });
  if (ascii) {
    for (char16_t u : label) out.push_back(static_cast<char>(u));
    return true;
  }
  if (label.size() > kMaxEncodedLabel) return false;
  std::u32string points;
  for (std::size_t i = 0; i < label.size();) {
    UChar32 c = 0;
    U16_NEXT(label.data(), i, label.size(), c);
    points.push_back(static_cast<char32_t>(c));
  }
  out += "xn--";
  return detail::append_punycode(points, out);
}

// Appends the ASCII form of one group to out; false where ICU's conversion fails or reports an
// error that counts.
bool append_converted(const UIDNA* idna, const UNormalizer2* mapping, std::u16string_view group, std::string& out) {
  const auto errors = check_errors(idna, group);
  if (!errors || *errors != 0) return false;
  const auto labels = mapped(mapping, group);
  if (!labels) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t stop = std::min(labels->find(u'.', start), labels->size());
    if (!append_ascii_label(std::u16string_view(*labels).substr(start, stop - start), out)) return false;
    if (stop == labels->size()) return true;
    out.push_back('.');
    start = stop + 1;
  }
}

// Whether ICU finds the bidi rule broken in group followed by one more label.
bool breaks_bidi_rule_with(const UIDNA* idna, std::u16string_view group, std::u16string_view label) {
  std::u16string text(group);
  text += u'.';
  text += label;
  const auto errors = check_errors(idna, text);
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

// A group as the input has it, and as ICU is given it.
struct Group {
  std::string_view text;
  std::u16string ordered;
};

// Each group kept the bidi rule on its own; across groups, the rule binds all of them once any
// holds a right-to-left label. A probe label of known standing tells which groups do.
bool breaks_bidi_rule_across(const UIDNA* idna, const std::vector<Group>& groups) {
  bool right_to_left = false;
  for (const Group& group : groups) {
    if (may_be_right_to_left(group.text) && breaks_bidi_rule_with(idna, group.ordered, kBreaksBidiRule)) {
      right_to_left = true;
      break;
    }
  }
  if (!right_to_left) return false;
  for (const Group& group : groups) {
    if (breaks_bidi_rule_with(idna, group.ordered, kRightToLeft)) return true;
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
  if (refused_for_length(mapping, domain)) return Error{"invalid international domain name"};
  std::vector<Group> groups;
  std::string out;
  for (std::string_view text : label_groups(domain)) {
    groups.push_back(Group{text, decomposed_in_order(mapping, text)});
    if (groups.size() > 1) out.push_back('.');
    if (!append_converted(idna, mapping, groups.back().ordered, out)) {
      return Error{"invalid international domain name"};
    }
  }
  if (groups.size() > 1 && breaks_bidi_rule_across(idna, groups)) return Error{"invalid international domain name"};
  if (out.empty()) return Error{"empty host"};
  return out;
}

}  // namespace halvix::url
