// Punycode (RFC 3492) encoding of one label, in O(n log n) for n code points.
#pragma once

#include <string>
#include <string_view>

namespace halvix::url::detail {

// Appends the Punycode form of label (without "xn--") to out, with lower-case digits, as ICU writes
// it. Fails only on overflow, which a label of a few thousand code points cannot reach.
bool append_punycode(std::u32string_view label, std::string& out);

}  // namespace halvix::url::detail
