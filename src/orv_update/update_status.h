// The update status, its JSON form, and the application's own command `orv_update_status`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/core/app.h"

namespace halvix::orv_update {

inline constexpr std::string_view kStatusCommand = "orv_update_status";

enum class UpdateState { None, Ready };

struct UpdateStatus {
  UpdateState state = UpdateState::None;
  std::optional<std::string> version;  // absent exactly when state is None
};

// Appends {"state":"ready","version":"2.0.3"} or {"state":"none","version":null} to out.
Result<void> serialize_update_status(const UpdateStatus& status, std::string& out);

// The status as `Ready` holds it now ("none" when `Ready` is not registered).
UpdateStatus current_update_status(const platform::AppHandle& app);

// The application's command dispatcher: handles "orv_update_status" (and replies), else false.
bool dispatch_app_command(platform::CommandCall& call);

}  // namespace halvix::orv_update
