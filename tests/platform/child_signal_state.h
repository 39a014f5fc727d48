// What signal state a child process starts with: the test's thread ignores and blocks signals of its
// own while the child starts, and the child (a shell script) writes down what it was given.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace halvix::test {

// While it lives, this thread ignores SIGQUIT (as a launcher's `nohup` or `&` leaves signals ignored)
// and blocks SIGUSR1.
class ParentSignalState {
 public:
  ParentSignalState() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGQUIT, &ignore, &old_quit_);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask_);
  }
  ~ParentSignalState() {
    ::sigaction(SIGQUIT, &old_quit_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  ParentSignalState(const ParentSignalState&) = delete;
  ParentSignalState& operator=(const ParentSignalState&) = delete;

 private:
  struct sigaction old_quit_ {};
  sigset_t old_mask_{};
};

// Shell commands that write the blocked and ignored signal sets the script was started with into the file.
// A shell changes its own sets while it runs and puts them back as it execs: grep reads what it was given.
inline std::string record_signal_state(const std::filesystem::path& file) {
  return "exec grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + file.string() + "'";
}

// What record_signal_state wrote, as "blocked <hex> ignored <hex>", less the C library's own real-time
// signals: glibc's posix_spawn leaves them ignored in every child, and programs never see them.
inline std::string recorded_signal_state(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string name, blocked, ignored;
  if (!(in >> name >> blocked >> name >> ignored)) return "nothing recorded";
  std::uint64_t library_own = 0;
  for (int number = 32; number < SIGRTMIN; ++number) library_own |= std::uint64_t{1} << (number - 1);
  std::ostringstream text;
  text << std::hex << "blocked " << std::stoull(blocked, nullptr, 16) << " ignored "
       << (std::stoull(ignored, nullptr, 16) & ~library_own);
  return text.str();
}

// Nothing blocked, nothing ignored.
inline constexpr const char* kDefaultSignalState = "blocked 0 ignored 0";

}  // namespace halvix::test
