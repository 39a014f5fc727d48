// Exit handling: the window-state save on the exit request and the install of the pending update.
#include "orv_update/exit_handling.h"
#include "service_fixture.h"

namespace halvix::test {
namespace {

using platform::RunEvent;
using platform::RunEventKind;

// exit_event hands one run event to on_run_event and returns whatever it wrote to stderr, which is
// how these tests see install messages.
class ExitHandlingTest : public UpdateServiceFixture {
 protected:
  std::string exit_event(RunEventKind kind) {
    ::testing::internal::CaptureStderr();
    orv_update::on_run_event(app, RunEvent{kind, 0});
    return ::testing::internal::GetCapturedStderr();
  }
  // The window-state file under the fixture's config directory; an ExitRequested event writes it.
  fs::path state_file() const { return dir.path() / "config" / "com.halvix.test" / ".window-state.json"; }
};

// With nothing pending, Exit prints nothing and the executable still reads 1.0.1.
TEST_F(ExitHandlingTest, QuittingWithoutPendingUpdateWritesNothing) {
  ready();
  EXPECT_EQ(exit_event(RunEventKind::Exit), "");
  EXPECT_EQ(read_file(exe), "1.0.1");
}

// The update installs only on Exit and replaces the executable's contents. The pending slot is
// then emptied, so a second Exit prints nothing.
TEST_F(ExitHandlingTest, ExitInstallsThePendingUpdateAndEmptiesReady) {
  ready();
  publish("2.0.3");
  ASSERT_EQ(loop_once(), "orv-update: 2.0.3 downloaded, installs on quit\n");
  // An exit request alone installs nothing.
  EXPECT_EQ(exit_event(RunEventKind::ExitRequested), "");
  EXPECT_EQ(read_file(exe), "1.0.1");
  EXPECT_EQ(exit_event(RunEventKind::Exit), "orv-update: 2.0.3 installed\n");
  EXPECT_EQ(read_file(exe), "2.0.3");
  EXPECT_EQ(pending_version(), std::nullopt);
  EXPECT_EQ(exit_event(RunEventKind::Exit), "");  // nothing left to install
}

TEST_F(ExitHandlingTest, FailedInstallIsReportedAndThePendingUpdateIsGone) {
  ready();
  publish("2.0.3");
  ASSERT_EQ(loop_once(), "orv-update: 2.0.3 downloaded, installs on quit\n");
  {
    // The Ready state's lock is held while one byte of the pending package is flipped, and
    // released at the end of the block before on_run_event runs.
    auto r = ready();
    std::lock_guard lock(r->lock);
    r->pending->bytes[100] ^= 0x01;  // the held bytes no longer verify
  }
  // The failure is printed with the verification error text, the executable stays at 1.0.1, and
  // the pending update is dropped anyway.
  EXPECT_EQ(exit_event(RunEventKind::Exit), "orv-update: install failed: The signature verification failed\n");
  EXPECT_EQ(read_file(exe), "1.0.1");
  EXPECT_EQ(pending_version(), std::nullopt);
}

// No ready() call here: an exit request saves the window state even without an update pending, and
// the saved text contains "main" in quotes.
TEST_F(ExitHandlingTest, ExitRequestSavesTheWindowState) {
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_EQ(exit_event(RunEventKind::ExitRequested), "");
  EXPECT_TRUE(fs::exists(state_file()));
  EXPECT_NE(read_file(state_file()).find("\"main\""), std::string::npos);
}

TEST_F(ExitHandlingTest, FailedSaveIsSilent) {
  // A regular file where the config directory belongs makes the save fail; the exit request still
  // prints nothing.
  write_file(dir.path() / "config", "a file where the folder should be");
  EXPECT_EQ(exit_event(RunEventKind::ExitRequested), "");
}

TEST_F(ExitHandlingTest, WithoutTheUpdaterOnlyTheWindowStateIsSaved) {
  app = make_app(false);  // Ready never registered
  // No event kind prints anything, Exit included. The window state is still saved, and looking up
  // Ready returns null.
  for (auto kind : {RunEventKind::Ready, RunEventKind::Other, RunEventKind::ExitRequested, RunEventKind::Exit})
    EXPECT_EQ(exit_event(kind), "");
  EXPECT_TRUE(fs::exists(state_file()));
  EXPECT_EQ(platform::lookup_state<orv_update::Ready>(app), nullptr);
  EXPECT_EQ(read_file(exe), "1.0.1");
}

TEST_F(ExitHandlingTest, OtherRunEventsPassThrough) {
  ready();
  publish("2.0.3");
  ASSERT_EQ(loop_once(), "orv-update: 2.0.3 downloaded, installs on quit\n");
  // Ready and Other events neither install nor save: the update stays pending and no state file
  // appears.
  for (auto kind : {RunEventKind::Ready, RunEventKind::Other}) EXPECT_EQ(exit_event(kind), "");
  EXPECT_EQ(pending_version(), "2.0.3");
  EXPECT_FALSE(fs::exists(state_file()));
}

}  // namespace
}  // namespace halvix::test
