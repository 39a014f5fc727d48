// The rate-limited wrong-key line.
#include "platform/core/wrong_key_log.h"

#include "platform/permissions/access_check.h"

namespace halvix::platform {

std::string wrong_key_left_out_line(std::uint64_t count) {
  return "page command dropped: " + std::to_string(count) + " more " + (count == 1 ? "request" : "requests") +
         " with a wrong invoke key left out of this log";
}

std::vector<std::string> WrongKeyLog::note(TimePoint now) {
  // Within one second of the last line written, a request is only counted. The first call, with
  // nothing written yet, always writes.
  if (last_written_ && now - *last_written_ < std::chrono::seconds(1)) {
    ++left_out_;
    return {};
  }
  std::vector<std::string> lines;
  // The count from the quiet second goes first. For example, three dropped requests give a "3 more
  // requests" line before this request's own line.
  if (left_out_ > 0) lines.push_back(wrong_key_left_out_line(left_out_));
  lines.emplace_back(permissions::kWrongInvokeKeyLine);
  last_written_ = now;
  left_out_ = 0;
  return lines;
}

}  // namespace halvix::platform
