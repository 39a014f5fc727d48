// The JSON text of a feed, read into the parts the updater looks at, with a bound on nesting.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"

namespace halvix::updater {

// Arrays and objects nest at most this deep in a feed, the document itself counting as one.
inline constexpr std::size_t kFeedMaxDepth = 64;

// The document with the release's own members, the `platforms` map and each entry's `url` and
// `signature`; other members are dropped as they are read, and an array or object where a string
// belongs is kept empty, so that type errors still name its kind. A feed of any size thus costs
// little more than its strings. Nesting past the bound is an error, as is text that is not JSON.
Result<nlohmann::json> read_feed_document(std::string_view text);

}  // namespace halvix::updater
