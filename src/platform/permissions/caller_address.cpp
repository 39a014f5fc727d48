// Reads a parsed address into the caller form the access check compares.
#include "platform/permissions/access_check.h"
#include "platform/url/url.h"

namespace halvix::permissions {

CallerAddress caller_address(const url::Url& url) { return {url.href(), url.scheme(), url.host(), url.port()}; }

}  // namespace halvix::permissions
