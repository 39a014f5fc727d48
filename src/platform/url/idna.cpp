// Domain to ASCII: UTS #46 processing (ICU's implementation) with the URL Standard's flags.
#include <unicode/uidna.h>

#include "platform/url/url.h"

namespace halvix::url {
namespace {

const UIDNA* uts46(bool be_strict) {
  // UseSTD3ASCIIRules follows beStrict; CheckBidi and CheckJoiners are always on; never transitional.
  static const UIDNA* const lenient = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  static const UIDNA* const strict = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES, &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return be_strict ? strict : lenient;
}

// Errors that only CheckHyphens and VerifyDnsLength report; both are off unless beStrict.
constexpr std::uint32_t kStrictOnlyErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                            UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                            UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
  if (!be_strict && is_ascii(domain)) {
    // An ASCII domain only needs lower-casing; its "xn--" labels are taken as they are.
    std::string out(domain);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (out.empty()) return Error{"empty host"};
    return out;
  }
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return Error{"international domain names are not available"};
  std::string out(domain.size() * 2 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                                  static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    std::uint32_t errors = info.errors;
    if (!be_strict) errors &= ~kStrictOnlyErrors;
    if (U_FAILURE(status) || errors != 0) return Error{"invalid international domain name"};
    out.resize(static_cast<std::size_t>(length));
    if (out.empty()) return Error{"empty host"};
    return out;
  }
  return Error{"invalid international domain name"};
}

}  // namespace halvix::url
