// ICU's own conversion of a whole domain name, with the URL Standard's flags: the reference that the
// guarded, grouped conversion must agree with. Slow on long names; tests use it on short ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <unicode/uidna.h>

namespace halvix::url::test {

inline const UIDNA* url_standard_idna() {
  UErrorCode status = U_ZERO_ERROR;
  static UIDNA* const idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
  return idna;
}

// To ASCII, with the length and hyphen errors the URL Standard does not check left out.
inline std::optional<std::string> icu_to_ascii(const std::string& name) {
  std::string out(name.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = uidna_nameToASCII_UTF8(url_standard_idna(), name.data(), static_cast<int32_t>(name.size()),
                                          out.data(), static_cast<int32_t>(out.size()), &info, &status);
  // A letter that maps to many (U+FDFA to eighteen) can make the name longer than the guess.
  if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
    out.assign(static_cast<std::size_t>(length), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = uidna_nameToASCII_UTF8(url_standard_idna(), name.data(), static_cast<int32_t>(name.size()), out.data(),
                                    static_cast<int32_t>(out.size()), &info, &status);
  }
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0 || length == 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// To Unicode: the name after ICU's mapping, or nothing where ICU reports any error.
inline std::optional<std::string> icu_to_unicode(const std::string& name) {
  std::string out(name.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length =
      uidna_nameToUnicodeUTF8(url_standard_idna(), name.data(), static_cast<int32_t>(name.size()), out.data(),
                              static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace halvix::url::test
