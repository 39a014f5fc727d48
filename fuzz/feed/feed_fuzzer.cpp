// Fuzzes the update feed: the document, the platform choice, and the version and date parsers on
// their own. A version reads back from its canonical text; a feed keeps its text as it came.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/base/semver.h"
#include "platform/updater/feed.h"
#include "platform/updater/version.h"

namespace {

using halvix::Semver;

void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void check_canonical(const Semver& version) {
  const std::string text = version.to_string();
  const auto again = halvix::parse_semver(text);
  if (!again || !(*again == version) || again->to_string() != text) fail("version text does not read back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto release = halvix::updater::parse_release(text)) {
    if (release->raw != text) fail("the feed's text changed", text);
    check_canonical(release->version);
    if (release->pub_date && !halvix::updater::parse_rfc3339(*release->pub_date)) fail("kept a bad date", text);
    if (release->platforms.has_value() == release->single.has_value()) fail("neither or both package shapes", text);
    const std::array<std::string_view, 2> keys = {"linux-x86_64-app", "linux-x86_64"};
    (void)halvix::updater::choose_platform(*release, keys);
  }

  // The parsers the feed uses, on the whole input.
  const std::string_view version_text = halvix::updater::strip_v(text);
  if (auto version = halvix::parse_semver(version_text)) {
    check_canonical(*version);
    // A version ranks equal to itself and is no update over itself.
    if (halvix::updater::should_update(*version, *version, false)) fail("update over itself", text);
  }
  if (halvix::updater::parse_rfc3339(text)) {
    // The shortest date-time is 20 bytes ("2024-01-31T12:00:00Z").
    if (text.size() < 20) fail("accepted a short date", text);
  }
  return 0;
}
