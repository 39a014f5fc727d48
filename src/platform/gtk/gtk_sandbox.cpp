// Whether web content can be confined here. When bubblewrap cannot start a web process, WebKit's
// launcher aborts the whole program with a trace trap; so bubblewrap is asked first, while GTK
// starts, and a refusal becomes an error that says what is missing.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/base/child_signals.h"
#include "platform/core/web_sandbox_switch.h"
#include "platform/gtk/gtk_internal.h"

extern char** environ;

namespace halvix::platform::gtk {
namespace {

using Clock = std::chrono::steady_clock;

// Where WebKit starts it from.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr std::size_t kKeptErrorBytes = 4096;

Error cannot_confine(const std::string& why) {
  return make_error("web content cannot be confined on this system: " + why +
                    " (WebKit's sandbox needs bubblewrap and user namespaces; " + kWebSandboxOffVariable +
                    "=1 runs pages unconfined)");
}

// Appends what the pipe holds now; false once it is at its end or broken.
bool read_available(int fd, std::string& into) {
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (into.size() < kKeptErrorBytes) into.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " seconds";
  return std::to_string(d.count()) + " ms";
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<std::string> SandboxProbe::bubblewrap_command() {
  // A mount namespace, in a user namespace where bubblewrap needs one: what fails where namespaces
  // are forbidden. (A network namespace would cost more to make and tell nothing more.)
  return {kBubblewrap, "--ro-bind", "/", "/", "--", "/usr/bin/true"};
}

SandboxProbe::SandboxProbe(const std::vector<std::string>& command, std::chrono::milliseconds deadline)
    : deadline_(deadline) {
  // With the sandbox off, WebKit never starts bubblewrap, so there is nothing to ask.
  if (web_sandbox_turned_off() || command.empty()) return;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    outcome_ = cannot_confine(std::string("cannot ask bubblewrap: ") + std::strerror(errno));
    return;
  }
  // Only the read end waits with a deadline; the probe's end stays blocking.
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const ChildSpawnAttributes attributes;
  // posix_spawn, not posix_spawnp: the program is named by its path.
  const int spawned = posix_spawn(&pid_, command[0].c_str(), &actions, attributes.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    pid_ = -1;
    outcome_ = cannot_confine(std::string("bubblewrap (") + command[0] + ") cannot be started: " + std::strerror(spawned));
    return;
  }
  errors_fd_ = pipe_fds[0];
}

SandboxProbe::~SandboxProbe() {
  if (pid_ <= 0) return;
  ::close(errors_fd_);
  kill_and_reap(pid_);
}

Result<void> SandboxProbe::outcome() {
  if (pid_ <= 0) return outcome_;
  const auto deadline = Clock::now() + deadline_;
  // The end of the probe itself is what is awaited: a child it left behind may hold the pipe open,
  // and a probe may close the pipe and go on. Without a process descriptor (kernels before 5.3)
  // the pipe's end stands for it, and the exit is then looked for at short intervals.
  const int exit_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  std::string errors;
  bool pipe_open = true;
  bool ended = false;
  int status = 0;
  int lost = 0;  // errno when the probe could not be waited for
  const auto reap = [&] {
    const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
    if (waited < 0 && errno != EINTR) lost = errno;
    ended = waited == pid_ || lost != 0;
  };
  while (!ended) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    int timeout = static_cast<int>(left.count());
    if (exit_fd < 0 && !pipe_open) timeout = std::min(timeout, 5);
    pollfd fds[2] = {{pipe_open ? errors_fd_ : -1, POLLIN, 0}, {exit_fd, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents) pipe_open = read_available(errors_fd_, errors);
    if (exit_fd >= 0 ? fds[1].revents != 0 : !pipe_open) reap();
  }
  if (exit_fd >= 0) ::close(exit_fd);

  if (!ended) {
    ::close(errors_fd_);
    kill_and_reap(pid_);
    pid_ = -1;
    outcome_ = cannot_confine("bubblewrap did not answer within " + duration_text(deadline_));
    return outcome_;
  }
  if (pipe_open) (void)read_available(errors_fd_, errors);  // what it wrote before it ended
  ::close(errors_fd_);
  pid_ = -1;
  if (lost != 0) {
    outcome_ = cannot_confine(std::string("bubblewrap was lost: ") + std::strerror(lost));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string line = errors.substr(0, errors.find('\n'));
    outcome_ = cannot_confine(line.empty() ? "bubblewrap failed without saying why" : line);
  }
  return outcome_;
}

}  // namespace halvix::platform::gtk
