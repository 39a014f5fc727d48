// Runs the desktop's opener on one argument, without a shell and without waiting for it: the
// outcome comes from a child watch on the main loop.
#include <sys/wait.h>

#include "platform/base/child_signals.h"
#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

struct Launch {
  std::string program;
  std::function<void(Result<void>)> done;
};

// Every outcome reaches the caller from the main loop, after launch_opener has returned.
void finish_later(Launch* launch, Result<void> outcome) {
  auto* task = new std::function<void()>([launch, outcome = std::move(outcome)]() mutable {
    if (launch->done) launch->done(std::move(outcome));
    delete launch;
  });
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

Result<void> outcome_of(const std::string& program, int wait_status) {
  if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return ok();
  if (WIFEXITED(wait_status)) return make_error(program + " ended with status " + std::to_string(WEXITSTATUS(wait_status)));
  if (WIFSIGNALED(wait_status)) return make_error(program + " was ended by signal " + std::to_string(WTERMSIG(wait_status)));
  return make_error(program + " ended abnormally");
}

void on_child_exit(GPid pid, gint wait_status, gpointer data) {
  auto* launch = static_cast<Launch*>(data);
  g_spawn_close_pid(pid);
  if (launch->done) launch->done(outcome_of(launch->program, wait_status));
  delete launch;
}

}  // namespace

void launch_opener(const char* program, const std::string& argument, std::function<void(Result<void>)> done) {
  auto* launch = new Launch{program, std::move(done)};
  // An argument that looks like an option would be read as one.
  if (argument.empty() || argument.front() == '-') {
    finish_later(launch, make_error(launch->program + ": refusing the address `" + argument + "`"));
    return;
  }
  std::string program_text(program);
  std::string argument_text(argument);
  char* argv[] = {program_text.data(), argument_text.data(), nullptr};
  GPid pid = 0;
  GError* error = nullptr;
  // The opener starts with default signals, not the ones this process ignores or blocks.
  const auto reset_signals = [](gpointer) { reset_signals_before_exec(); };
  if (!g_spawn_async(nullptr, argv, nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                     reset_signals, nullptr, &pid, &error)) {
    std::string text = "could not start " + launch->program + ": " + (error ? error->message : "unknown error");
    g_clear_error(&error);
    finish_later(launch, make_error(std::move(text)));
    return;
  }
  g_child_watch_add(pid, on_child_exit, launch);
}

}  // namespace halvix::platform::gtk
