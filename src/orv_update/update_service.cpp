// The update thread and one check pass.
#include "orv_update/update_service.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "orv_update/ready.h"
#include "orv_update/update_status.h"
#include "platform/core/system.h"

namespace halvix::orv_update {

namespace fs = std::filesystem;

constexpr int kNiceStep = 10;
constexpr int kLowestNice = 19;

void sleep_full_interval(std::chrono::seconds interval) {
  timespec remaining{static_cast<time_t>(interval.count()), 0};
  while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

Result<updater::UpdaterBuilder> configure_updater(const platform::AppHandle& app, const UpdateCheckOptions& options) {
  const auto& context = platform::app_context(app);
  auto settings = context.config.plugins.find("updater");
  if (settings == context.config.plugins.end()) return make_error("the updater is not configured");
  fs::path executable;
  if (options.executable_path) {
    executable = *options.executable_path;
  } else {
    std::error_code ec;
    executable = fs::read_symlink("/proc/self/exe", ec);  // empty on failure: no bundle found
  }
  auto builder = updater::configure_updater(settings->second, context.package.version, std::move(executable));
  if (!builder) return builder.error();
  builder->http = options.http;
  return builder;
}

Result<void> run_update_check(const platform::AppHandle& app, const UpdateCheckOptions& options) {
  auto builder = configure_updater(app, options);
  if (!builder) return builder.error();

  // The variable replaces the configured feed for this pass only.
  if (auto feed = platform::read_env_var(kFeedVariable); feed && !feed->empty()) {
    auto address = url::parse_url(*feed);
    if (!address) return make_error(std::string(kFeedVariable) + ": " + address.error_text());
    if (auto set = updater::set_update_endpoints(*builder, {std::move(*address)}); !set) return set.error();
  }

  auto built = updater::build_updater(std::move(*builder));
  if (!built) return make_error(updater::update_error_text(built.error()));
  auto found = updater::check_for_update(*built);
  if (!found) return make_error(updater::update_error_text(found.error()));
  if (!*found) return ok();
  updater::AvailableUpdate& update = **found;

  auto ready = platform::lookup_state<Ready>(app);
  if (ready) {
    std::lock_guard guard(ready->lock);
    if (ready->pending && ready->pending->update.version == update.version) return ok();
  }

  // No lock while downloading: the status command and the exit step never wait for the network.
  auto bytes = updater::download_update(update, [](std::size_t, std::optional<std::size_t>) {}, [] {});
  if (!bytes) return make_error(updater::update_error_text(bytes.error()));

  const std::string version = update.version;
  if (ready) {
    std::lock_guard guard(ready->lock);
    ready->pending = PendingUpdate{std::move(update), std::move(*bytes)};
  }
  platform::print_to_stderr("orv-update: " + version + " downloaded, installs on quit\n");

  std::string payload;
  payload.reserve(64);
  if (serialize_update_status(UpdateStatus{UpdateState::Ready, version}, payload))
    (void)platform::emit_to_window(app, kUpdateEvent, "main", std::move(payload));
  return ok();
}

void run_update_loop(platform::AppHandle app, const UpdateLoopOptions& options) {
  while (true) {
    auto pass = platform::run_to_completion([&] { return run_update_check(app, options.check); });
    if (!pass) platform::print_to_stderr("orv-update: check failed: " + pass.error_text() + "\n");
    if (options.sleep) {
      if (!options.sleep(options.interval)) return;
    } else {
      sleep_full_interval(options.interval);
    }
  }
}

void start_update_service(const platform::AppHandle& app, UpdateLoopOptions options) {
  platform::register_state(app, std::make_shared<Ready>());
  auto thread = platform::spawn_named_thread(std::string(kThreadName), 0, [app, options = std::move(options)] {
    // The first check runs while the window starts: it yields the processor to the page and the
    // toolkit. On Linux the nice value is the thread's own, and the threads it starts inherit it.
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, self);
    if (errno == 0) (void)::setpriority(PRIO_PROCESS, self, std::min(nice + kNiceStep, kLowestNice));
    run_update_loop(app, options);
  });
  if (thread) thread->detach();  // a thread that cannot start is dropped silently
}

}  // namespace halvix::orv_update
