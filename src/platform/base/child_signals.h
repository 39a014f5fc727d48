// The signal state a child process starts with. Ignored signals and the blocked set survive exec,
// so whatever a launcher handed this process (or this process set for itself, as GLib ignores
// SIGPIPE) would otherwise reach every program it starts.
#pragma once

#include <spawn.h>

namespace halvix {

// SIGCHLD back to its default action and unblocked in the calling thread. Under an ignored SIGCHLD
// the kernel reaps children itself, and waiting for one (the sandbox probe, a child watch) fails or
// stalls. Call at start, before any thread is made: threads take the blocked set of their creator.
void restore_child_signal();

// posix_spawn attributes for a child that starts with every signal at its default action and
// none blocked.
class ChildSpawnAttributes {
 public:
  ChildSpawnAttributes();
  ~ChildSpawnAttributes();
  ChildSpawnAttributes(const ChildSpawnAttributes&) = delete;
  ChildSpawnAttributes& operator=(const ChildSpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The same for the child side of a fork, just before exec (a GLib child set-up function): only
// async-signal-safe calls.
void reset_signals_before_exec();

}  // namespace halvix
