// Whether web content can be confined here. When bubblewrap cannot start a web process, WebKit's
// launcher aborts the whole program with a trace trap; so bubblewrap is asked first, while GTK
// starts, and a refusal becomes an error that says what is missing.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/gtk/gtk_internal.h"

extern char** environ;

namespace halvix::platform::gtk {
namespace {

// WebKit's own switch: with it set, WebKit never starts bubblewrap, so there is nothing to ask.
constexpr const char* kUnconfinedVariable = "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS";
// Where WebKit starts it from.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

Error cannot_confine(const std::string& why) {
  return make_error("web content cannot be confined on this system: " + why +
                    " (WebKit's sandbox needs bubblewrap and user namespaces; " + kUnconfinedVariable +
                    "=1 runs pages unconfined)");
}

}  // namespace

SandboxProbe::SandboxProbe() {
  if (std::getenv(kUnconfinedVariable)) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome_ = cannot_confine(std::string("cannot ask bubblewrap: ") + std::strerror(errno));
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  // A mount namespace, in a user namespace where bubblewrap needs one: what fails where namespaces
  // are forbidden. (A network namespace would cost more to make and tell nothing more.)
  const char* argv[] = {kBubblewrap, "--ro-bind", "/", "/", "--", "true", nullptr};
  const int spawned =
      posix_spawn(&pid_, kBubblewrap, &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    pid_ = -1;
    outcome_ = cannot_confine(std::string("bubblewrap (") + kBubblewrap + ") cannot be started: " + std::strerror(spawned));
    return;
  }
  errors_fd_ = pipe_fds[0];
}

SandboxProbe::~SandboxProbe() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::close(errors_fd_);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

Result<void> SandboxProbe::outcome() {
  if (pid_ <= 0) return outcome_;
  std::string errors;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(errors_fd_, buffer, sizeof buffer);
    if (n > 0 && errors.size() < 4096) errors.append(buffer, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  ::close(errors_fd_);
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (waited < 0) {
    outcome_ = cannot_confine(std::string("bubblewrap was lost: ") + std::strerror(errno));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line = errors.substr(0, errors.find('\n'));
    outcome_ = cannot_confine(line.empty() ? "bubblewrap failed without saying why" : line);
  }
  return outcome_;
}

}  // namespace halvix::platform::gtk
