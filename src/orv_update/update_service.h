// The update service: the `orv-update` thread, its loop and one check pass.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/base/result.h"
#include "platform/core/app.h"
#include "platform/http/http_client.h"
#include "platform/updater/updater.h"

namespace halvix::orv_update {

inline constexpr std::chrono::seconds UPDATE_CHECK_INTERVAL{21600};
inline constexpr std::string_view kFeedVariable = "ORV_UPDATE_FEED";
inline constexpr std::string_view kUpdateEvent = "orv-update";
inline constexpr std::string_view kThreadName = "orv-update";

// What a pass hands the updater besides the configuration; tests point these at their own files.
struct UpdateCheckOptions {
  std::optional<std::filesystem::path> executable_path;  // none: the running executable
  http::ClientOptions http;                              // production: https only, verified
};

struct UpdateLoopOptions {
  std::chrono::seconds interval = UPDATE_CHECK_INTERVAL;
  // Waits for the interval; returning false ends the loop (only tests do). None: the full interval
  // passes, resumed after signals, for ever.
  std::function<bool(std::chrono::seconds)> sleep;
  UpdateCheckOptions check;
};

// Registers an empty `Ready` (keeping one already registered) and starts the detached thread.
void start_update_service(const platform::AppHandle& app, UpdateLoopOptions options = {});
// The thread body: a pass at once, then one `interval` after the end of each pass.
void run_update_loop(platform::AppHandle app, const UpdateLoopOptions& options = {});
// One pass: check, download and verify a new version, keep it in `Ready`, report it.
Result<void> run_update_check(const platform::AppHandle& app, const UpdateCheckOptions& options = {});

// The updater builder for this application: its `updater` settings, package version and executable.
Result<updater::UpdaterBuilder> configure_updater(const platform::AppHandle& app, const UpdateCheckOptions& options);

// Sleeps the whole duration; a signal does not cut it short.
void sleep_full_interval(std::chrono::seconds interval);

}  // namespace halvix::orv_update
