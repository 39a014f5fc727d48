// Strict standard base64 (RFC 4648 alphabet, padded), decoding only, with the decoder's error texts.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace halvix::updater {

// Decodes padded standard base64. Errors name the offending byte and its offset.
Result<std::string> decode_base64(std::string_view text);

}  // namespace halvix::updater
