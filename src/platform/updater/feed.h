// The update feed: its JSON document, the version choice and the feed address placeholders.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/base/semver.h"
#include "platform/updater/version.h"
#include "platform/url/url.h"

namespace halvix::updater {

struct PlatformEntry {
  url::Url url;
  std::string signature;
};

struct RemoteRelease {
  Semver version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // With `platforms`: every entry; without: the top-level url and signature as the one entry.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  std::optional<PlatformEntry> single;
  std::string raw;  // the document's text
};

// Parses a feed document. Errors are the texts the check reports for a bad document.
Result<RemoteRelease> parse_release(std::string_view body);

// Validates an RFC 3339 date-time ("2024-01-31T12:00:00Z", offsets and fractions allowed).
Result<void> parse_rfc3339(std::string_view text);

// The package entry for the first of the keys present, or the error naming the keys tried.
Result<PlatformEntry> choose_platform(const RemoteRelease& release, std::span<const std::string_view> keys);

struct FeedPlaceholders {
  std::string current_version;  // plain text; encoded here
  std::string_view target;
  std::string_view arch;
  std::string_view bundle_type;
};
// Fills "{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}" (percent-encoded forms
// first, then plain) and parses the result again.
Result<url::Url> expand_feed_address(const url::Url& endpoint, const FeedPlaceholders& values);

}  // namespace halvix::updater
