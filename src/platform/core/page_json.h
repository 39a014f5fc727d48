// JSON that pages hand the shell, read with a bound on its nesting: copies and dumps of a value
// recurse, so nothing deeper than the bound may reach them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace halvix::platform {

// A page message longer than this is not read at all: the parsed form of a message takes many
// times its length, and nothing a page may ask for needs more.
inline constexpr std::size_t kPageMessageMaxBytes = std::size_t{4} << 20;

// Arrays and objects nest at most this deep in a page's message, the message itself counting as one.
inline constexpr int kPageJsonMaxDepth = 64;

struct PageJson {
  // Discarded when the text is not JSON. Arrays and objects deeper than the bound are left out.
  nlohmann::json value;
  bool too_deep = false;
};

PageJson parse_page_json(std::string_view text);

// The refusal of a call whose message nests deeper than the bound.
std::string too_deep_text(std::string_view command);

}  // namespace halvix::platform
