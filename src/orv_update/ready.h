// The pending-update state: at most one downloaded, verified update waiting for the exit.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "platform/updater/updater.h"

namespace halvix::orv_update {

struct PendingUpdate {
  updater::AvailableUpdate update;
  std::string bytes;  // the package as verified; held in memory only
};

// Registered with the managed state when the update service starts. Every access takes `lock`;
// a holder that throws releases it on unwinding, and later holders use the value unchanged.
struct Ready {
  std::mutex lock;
  std::optional<PendingUpdate> pending;
};

}  // namespace halvix::orv_update
