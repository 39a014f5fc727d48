// Version texts and the update choice.
#include "platform/updater/version.h"

namespace halvix::updater {

// Every leading 'v' is removed, so "vv1.0" becomes "1.0".
std::string_view strip_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

bool should_update(const Semver& current, const Semver& offered, bool allow_downgrades) {
  // With downgrades allowed, any field difference counts, build included; an identical version
  // still gives false.
  if (allow_downgrades)
    return offered.major != current.major || offered.minor != current.minor || offered.patch != current.patch ||
           offered.pre != current.pre || offered.build != current.build;
  // Otherwise only a version that ranks strictly higher under Semver's ordering qualifies.
  return offered > current;
}

// Each byte that is not unreserved becomes "%" plus two uppercase hex digits. For example, a space
// gives "%20" and byte 0xC3 gives "%C3".
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace halvix::updater
