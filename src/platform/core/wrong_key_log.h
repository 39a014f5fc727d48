// The line for page requests with a wrong invoke key, rate-limited so that a page cannot flood the log.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvix::platform {

// One window's wrong-key lines: at most one a second; the requests left out meanwhile are counted,
// and the count is written, in a line of its own, before the next line.
class WrongKeyLog {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The lines to write for one more wrong key at `now` (none while its second lasts).
  std::vector<std::string> note(TimePoint now);

 private:
  std::optional<TimePoint> last_written_;
  std::uint64_t left_out_ = 0;
};

std::string wrong_key_left_out_line(std::uint64_t count);

}  // namespace halvix::platform
