// The sandbox probe: its answers, a probe that never answers, WebKit's switch, no search path, and the
// signals it starts with.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "child_signal_state.h"
#include "platform/core/web_sandbox_switch.h"
#include "platform/gtk/gtk_internal.h"
#include "test_env.h"

namespace halvix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gtk::SandboxProbe;

class SandboxProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "halvix-probe-XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir = t;
  }
  void TearDown() override {
    for (pid_t pid : leftovers) ::kill(pid, SIGKILL);
    fs::remove_all(dir);
  }
  // The pid a script wrote to the file.
  pid_t pid_in(const fs::path& file) {
    pid_t pid = 0;
    std::ifstream(file) >> pid;
    return pid;
  }

  fs::path dir;
  std::vector<pid_t> leftovers;
};

TEST_F(SandboxProbeTest, AnswersAndRefusalsBecomeTheOutcome) {
  const std::string sh = "/bin/sh";
  struct Case {
    std::vector<std::string> command;
    std::string error;  // empty: confined
  } cases[] = {
      {{"/usr/bin/true"}, ""},
      // Only bubblewrap's first line is kept.
      {{sh, "-c", "echo 'bwrap: No permissions to create new namespace' >&2; echo more >&2; exit 1"},
       "web content cannot be confined on this system: bwrap: No permissions to create new namespace (WebKit's"},
      {{sh, "-c", "exit 3"}, "cannot be confined on this system: bubblewrap failed without saying why ("},
      {{sh, "-c", "kill -9 $$"}, "bubblewrap failed without saying why"},
      {{(dir / "no-bwrap").string()}, "cannot be started: No such file or directory"},
      // A probe that ends while a child it left holds its error pipe has answered.
      {{sh, "-c", "sleep 1000 & echo $! > " + (dir / "child").string() + "; exit 0"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.back());
    SandboxProbe probe(c.command, SandboxProbe::kDeadline);
    auto outcome = probe.outcome();
    if (fs::exists(dir / "child")) leftovers.push_back(pid_in(dir / "child"));
    if (c.error.empty()) {
      EXPECT_TRUE(outcome) << outcome.error_text();
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_NE(outcome.error_text().find(c.error), std::string::npos) << outcome.error_text();
      EXPECT_EQ(outcome.error_text().find("more"), std::string::npos);
    }
    // Asked once; the answer is kept.
    EXPECT_EQ(static_cast<bool>(probe.outcome()), c.error.empty());
  }
}

// A stalled probe ends the wait at the deadline, and is ended itself.
TEST_F(SandboxProbeTest, AProbeThatNeverAnswersEndsAtTheDeadline) {
  const fs::path pidfile = dir / "pid";
  const std::string record = "echo $$ > " + pidfile.string() + "; ";
  for (const char* stall : {"exec sleep 1000", "exec 2>&-; exec sleep 1000"}) {
    SCOPED_TRACE(stall);
    fs::remove(pidfile);
    SandboxProbe probe({"/bin/sh", "-c", record + stall}, 300ms);
    auto outcome = probe.outcome();
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error_text().find("cannot be confined on this system: bubblewrap did not answer within 300 ms"),
              std::string::npos)
        << outcome.error_text();
    const pid_t pid = pid_in(pidfile);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped, not left running
    EXPECT_EQ(errno, ESRCH);
  }
}

// Whatever this process ignores or blocks (a launcher's leftovers, GLib's ignored SIGPIPE), the probe
// starts with every signal at its default and none blocked.
TEST_F(SandboxProbeTest, TheProbeStartsWithDefaultSignals) {
  const fs::path state = dir / "state";
  {
    const halvix::test::ParentSignalState parent;
    SandboxProbe probe({"/bin/sh", "-c", halvix::test::record_signal_state(state)}, SandboxProbe::kDeadline);
    auto outcome = probe.outcome();
    ASSERT_TRUE(outcome) << outcome.error_text();
  }
  EXPECT_EQ(halvix::test::recorded_signal_state(state), halvix::test::kDefaultSignalState);
}

// WebKit's own switch, read as WebKit reads it: "0" keeps the sandbox, so bubblewrap is still asked.
TEST_F(SandboxProbeTest, OnlyASandboxTurnedOffGoesUnasked) {
  const test::EnvGuard sandbox_off(kWebSandboxOffVariable);
  for (const char* value : {"0", "1", "", "yes"}) {
    SCOPED_TRACE(value);
    setenv(kWebSandboxOffVariable, value, 1);
    SandboxProbe probe({"/bin/sh", "-c", "echo 'bwrap: refused' >&2; exit 1"}, SandboxProbe::kDeadline);
    EXPECT_EQ(static_cast<bool>(probe.outcome()), std::string_view(value) != "0");
  }
}

// The probe names its programs by path: a `bwrap` or `true` found first on the search path is never run.
TEST_F(SandboxProbeTest, TheSearchPathIsNeverTried) {
  for (const char* name : {"bwrap", "true"}) {
    std::ofstream(dir / name) << "#!/bin/sh\necho 'bwrap: from the search path' >&2\nexit 1\n";
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", dir.c_str(), 1);
  SandboxProbe probe;
  auto outcome = probe.outcome();
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(outcome) << outcome.error_text();
}

}  // namespace
}  // namespace halvix::platform
