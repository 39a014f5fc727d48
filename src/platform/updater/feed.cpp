// Feed document parsing, version choice and feed address placeholders.
#include "platform/updater/feed.h"

#include <array>

#include "platform/updater/feed_document.h"

namespace halvix::updater {
namespace {

using json = nlohmann::json;

// Any type not listed, the signed and unsigned integers among them, reads as "integer".
std::string type_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    case json::value_t::number_float: return "floating point";
    default: return "integer";
  }
}

// For example, a number given for url reads "invalid type: integer, expected a string for `url`".
Error invalid_type(const json& v, std::string_view member, std::string_view expected) {
  return make_error("invalid type: " + type_name(v) + ", expected " + std::string(expected) + " for `" +
                    std::string(member) + "`");
}

// An optional string member: absent or null is none.
Result<std::optional<std::string>> optional_string(const json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return invalid_type(*it, name, "a string");
  return std::optional<std::string>(it->get<std::string>());
}

// A URL that does not parse fails the entry, with the parser's text after the field name.
Result<PlatformEntry> make_entry(std::string url_text, std::string signature) {
  auto address = url::parse_url(url_text);
  if (!address) return make_error("invalid value for `url`: " + address.error_text());
  return PlatformEntry{std::move(*address), std::move(signature)};
}

// Both fields are required and a null counts as missing; url is checked first, so an entry lacking
// both reports `url`.
Result<PlatformEntry> parse_platform_entry(const json& entry) {
  if (!entry.is_object()) return invalid_type(entry, "platforms", "a platform entry");
  std::string fields[2];
  const char* names[2] = {"url", "signature"};
  for (int i = 0; i < 2; ++i) {
    auto value = optional_string(entry, names[i]);
    if (!value) return value.error();
    if (!*value) return make_error(std::string("missing field `") + names[i] + "`");
    fields[i] = std::move(**value);
  }
  return make_entry(std::move(fields[0]), std::move(fields[1]));
}

// Reads exactly count decimal digits with no sign; the bounds check comes first, so a short string
// fails without indexing past its end.
bool digits(std::string_view s, std::size_t from, std::size_t count, int& out) {
  if (from + count > s.size()) return false;
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// The search resumes after the inserted text, so a value that itself contains `from` is not
// expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

// Checks only the layout YYYY-MM-DD(T|t|space)HH:MM:SS[.digits](Z|z|+HH:MM|-HH:MM) and then the
// field ranges, returning nothing parsed. Syntax errors come before range errors. For example,
// "2023-02-29T10:00:00Z" passes the syntax checks and then fails on day, since 2023 is not a leap
// year.
Result<void> parse_rfc3339(std::string_view s) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // After digits succeeds the string holds at least four characters; the size check guards the
  // read of s[4].
  if (!digits(s, 0, 4, year) || s.size() < 5 || s[4] != '-') return make_error("the 'year' component could not be parsed");
  if (!digits(s, 5, 2, month) || s.size() < 8 || s[7] != '-') return make_error("the 'month' component could not be parsed");
  if (!digits(s, 8, 2, day)) return make_error("the 'day' component could not be parsed");
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't' && s[10] != ' '))
    return make_error("a character literal was not valid");
  if (!digits(s, 11, 2, hour) || s.size() < 14 || s[13] != ':') return make_error("the 'hour' component could not be parsed");
  if (!digits(s, 14, 2, minute) || s.size() < 17 || s[16] != ':')
    return make_error("the 'minute' component could not be parsed");
  if (!digits(s, 17, 2, second)) return make_error("the 'second' component could not be parsed");
  std::size_t i = 19;
  // A fraction may have any number of digits but at least one.
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return make_error("the 'subsecond' component could not be parsed");
  }
  // The offset is required: a string ending after the seconds fails here.
  if (i >= s.size()) return make_error("the 'offset hour' component could not be parsed");
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int oh = 0, om = 0;
    if (!digits(s, i + 1, 2, oh) || oh > 23) return make_error("the 'offset hour' component could not be parsed");
    // i + 3 >= s.size() guards the read of the ':' that separates the offset's hour and minute.
    if (i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om) || om > 59)
      return make_error("the 'offset minute' component could not be parsed");
    // Skips the sign, two hour digits, the colon and two minute digits.
    i += 6;
  } else {
    return make_error("the 'offset hour' component could not be parsed");
  }
  if (i != s.size()) return make_error("unexpected trailing characters; the end of input was expected");
  if (month < 1 || month > 12) return make_error("the 'month' component is out of range");
  // For example, 2000 is a leap year and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int max_day = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > max_day) return make_error("the 'day' component is out of range");
  if (hour > 23) return make_error("the 'hour' component is out of range");
  if (minute > 59) return make_error("the 'minute' component is out of range");
  // 60 is allowed, for a leap second.
  if (second > 60) return make_error("the 'second' component is out of range");
  return ok();
}

// A document with a non-null "platforms" map yields per-platform entries, and any top-level url
// and signature are then not read. Otherwise the top-level url and signature form the single
// entry. Either way exactly one of platforms and single is set. A leading v is stripped before the
// version is parsed as semver.
Result<RemoteRelease> parse_release(std::string_view body) {
  auto document = read_feed_document(body);
  if (!document) return document.error();
  const json& doc = *document;
  RemoteRelease release;
  // The body is kept as it came, before any check of its shape.
  release.raw = std::string(body);
  if (!doc.is_object()) return invalid_type(doc, "release", "a release object");

  auto version_text = optional_string(doc, "version");
  if (!version_text) return version_text.error();
  if (!*version_text) return make_error("missing field `version`");
  auto version = parse_semver(strip_v(**version_text));
  if (!version) return version.error();
  release.version = std::move(*version);

  auto notes = optional_string(doc, "notes");
  if (!notes) return notes.error();
  release.notes = std::move(*notes);

  auto date = optional_string(doc, "pub_date");
  if (!date) return date.error();
  if (*date) {
    // A date is validated but stored as its original text.
    if (auto parsed = parse_rfc3339(**date); !parsed) return make_error("invalid value for `pub_date`: " + parsed.error_text());
    release.pub_date = std::move(*date);
  }

  if (auto it = doc.find("platforms"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return invalid_type(*it, "platforms", "a map");
    std::map<std::string, PlatformEntry, std::less<>> entries;
    for (const auto& [key, value] : it->items()) {
      auto entry = parse_platform_entry(value);
      if (!entry) return entry.error();
      entries.emplace(key, std::move(*entry));
    }
    release.platforms = std::move(entries);
    // Returns here so that a document with platforms needs no top-level url.
    return release;
  }

  auto url_text = optional_string(doc, "url");
  if (!url_text) return url_text.error();
  if (!*url_text) return make_error("the `url` field was not set on the updater response");
  auto signature = optional_string(doc, "signature");
  if (!signature) return signature.error();
  if (!*signature) return make_error("the `signature` field was not set on the updater response");
  auto entry = make_entry(std::move(**url_text), std::move(**signature));
  if (!entry) return entry.error();
  release.single = std::move(*entry);
  return release;
}

// Keys are tried in the order given, and the first one present wins. Without a platforms map the
// single entry is returned whatever the keys. For example, a miss on keys linux-x86_64 and linux
// reports `["linux-x86_64", "linux"]`.
Result<PlatformEntry> choose_platform(const RemoteRelease& release, std::span<const std::string_view> keys) {
  if (!release.platforms) return *release.single;
  for (auto key : keys)
    if (auto it = release.platforms->find(key); it != release.platforms->end()) return it->second;
  std::string tried = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) tried += ", ";
    tried.append("\"").append(keys[i]).append("\"");
  }
  tried += "]";
  return make_error("None of the fallback platforms `" + tried + "` were found in the response `platforms` object");
}

// Each placeholder is replaced first in its percent-encoded form %7B%7Bname%7D%7D and then in its
// literal form {{name}}. Only current_version is percent-encoded; target, arch and bundle_type are
// inserted as given.
Result<url::Url> expand_feed_address(const url::Url& endpoint, const FeedPlaceholders& values) {
  const std::string version = percent_encode(values.current_version);
  const std::array<std::pair<std::string_view, std::string_view>, 4> table = {{
      {"current_version", version},
      {"target", values.target},
      {"arch", values.arch},
      {"bundle_type", values.bundle_type},
  }};
  std::string text = endpoint.href();
  for (const auto& [name, value] : table) replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : table) replace_all(text, "{{" + std::string(name) + "}}", value);
  // The text is parsed again, so a substituted value that breaks URL syntax fails the whole
  // address.
  return url::parse_url(text);
}

}  // namespace halvix::updater
