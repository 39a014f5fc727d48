// URL Pattern canonicalisation of components, and the processing of component dictionaries.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/permissions/url_pattern.h"

namespace halvix::permissions::urlpattern {

bool is_special_scheme(std::string_view scheme);
std::optional<std::string_view> default_port(std::string_view scheme);

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol = {});
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol = {});
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

enum class InitType { Pattern, Url };
// Pattern: components stay pattern text; Url: they are canonicalised. Missing components start
// from defaults (none for Pattern, "" for Url).
Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type);

}  // namespace halvix::permissions::urlpattern
