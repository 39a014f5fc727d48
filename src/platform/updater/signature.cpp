// The update signature check: minisign plus the version named in the trusted comment.
#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"
#include "platform/updater/version.h"

namespace halvix::updater {
namespace {

// Compares all five fields, build metadata included, so "1.2.3+a" and "1.2.3+b" count as different
// versions here.
bool same_version(const Semver& a, const Semver& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

}  // namespace

Result<void> verify_update_signature(std::span<const unsigned char> package, std::string_view signature_base64,
                                     std::string_view pubkey_base64, std::string_view version) {
  // On success the result holds the signature's trusted comment; a failed minisign check returns
  // its error before any version is looked at.
  auto comment = verify_minisign_base64(pubkey_base64, signature_base64, package);
  if (!comment) return comment.error();
  std::string_view rest = *comment;
  // The trusted comment is read as tab-separated fields. Only the first "version:" field is
  // checked; a comment with no such field passes on the minisign check alone.
  while (true) {
    const auto tab = rest.find('\t');
    const std::string_view part = rest.substr(0, tab);
    if (part.starts_with("version:")) {
      // Skips the 8 characters of "version:".
      const std::string_view signed_text = part.substr(8);
      const std::string_view a = strip_v(signed_text), b = strip_v(version);
      auto sa = parse_semver(a);
      auto sb = parse_semver(b);
      // When both sides parse, "v2.0.3" and "2.0.3" match through strip_v and the field
      // comparison; if either fails to parse, the stripped texts must be identical.
      const bool equal = (sa && sb) ? same_version(*sa, *sb) : a == b;
      if (!equal)
        return make_error("The update was signed for version " + std::string(signed_text) +
                          " but the update endpoint announced version " + std::string(version) +
                          ". The endpoint response may have been tampered with to force installing a different "
                          "release.");
      break;
    }
    // The last field has been read, so there is nothing left to split.
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  return ok();
}

}  // namespace halvix::updater
