// Runs the desktop's opener on one argument, without a shell, and waits for it to end.
#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

#include "platform/gtk/gtk_internal.h"

extern char** environ;

namespace halvix::platform::gtk {

Result<void> spawn_and_wait(const char* program, const std::string& argument) {
  // An argument that looks like an option would be read as one.
  if (argument.empty() || argument.front() == '-') return make_error(std::string(program) + ": refusing the address `" + argument + "`");
  std::string program_text(program);
  std::string argument_text(argument);
  char* argv[] = {program_text.data(), argument_text.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
  if (rc != 0) return make_error(std::string("could not start ") + program + ": " + std::strerror(rc));
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return make_error(std::string("could not wait for ") + program + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
  if (WIFEXITED(status))
    return make_error(std::string(program) + " ended with status " + std::to_string(WEXITSTATUS(status)));
  return make_error(std::string(program) + " was ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace halvix::platform::gtk
