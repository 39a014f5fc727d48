// The URL Standard's host parser: domains (with IDNA), IPv4, IPv6 and opaque hosts.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace halvix::url::detail {

// Parses input as the host of a special URL (domain or IP address) or, when not special, as an
// opaque host, and appends its serialisation to out. On failure out may hold a partial host.
Result<void> append_host(std::string& out, std::string_view input, bool special);

}  // namespace halvix::url::detail
