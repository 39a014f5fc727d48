// A pattern's own regular-expression groups are JavaScript regular expressions (with the "u" flag);
// the engine is RE2. This turns one group's text into RE2 syntax with the same meaning, or refuses it.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace halvix::permissions::urlpattern {

// The text of one regular-expression group as the engine reads it. Only JavaScript syntax is
// accepted, each piece written in the engine's form that matches the same characters; what the
// engine cannot say with the same meaning (lookaround, backreferences, some properties) is refused
// with the reason. A named group adds no value of its own, so it is kept as a plain group; nothing
// else may open a group, so the engine's groups stay the pattern's.
Result<std::string> translate_regexp_group(std::string_view text, bool ignore_case = false);

}  // namespace halvix::permissions::urlpattern
