// The window-state service on the in-memory backend: restore, tracking, the save moments,
// popups, and writes that fail.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/window_state_hooks.h"
#include "platform/window_state/window_state_service.h"
#include "recording_backend.h"
#include "test_support.h"

namespace halvix::platform {
// Lets gtest print a WindowState in failure messages by serialising it as a one-entry cache, so a
// mismatch shows the whole entry as file text.
void PrintTo(const WindowState& s, std::ostream* os) { *os << serialize_window_state_file({{"", s}}); }
}  // namespace halvix::platform

namespace halvix::testing {
namespace {

using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::WindowState;
using platform::WindowStateCache;

// File name of the saved state inside the temporary configuration home; every read, write and
// existence check in these tests uses it.
constexpr const char* kFile = ".window-state.json";

// Arguments follow WindowState's field order: width, height, x, y, prev_x, prev_y, maximized,
// visible, decorated, fullscreen. The defaults describe a normal, visible, decorated, windowed
// window whose previous position is 0,0.
WindowState state(std::uint32_t w, std::uint32_t h, std::int32_t x, std::int32_t y, std::int32_t prev_x = 0,
                  std::int32_t prev_y = 0, bool maximized = false, bool visible = true, bool decorated = true,
                  bool fullscreen = false) {
  return WindowState{w, h, x, y, prev_x, prev_y, maximized, visible, decorated, fullscreen};
}

// Expected file contents come from the same serialiser the service uses, so file comparisons are
// exact text matches against serialiser output.
std::string file_text(const WindowStateCache& cache) { return platform::serialize_window_state_file(cache); }

// A setup hook that asks the application to exit as soon as the loop runs.
platform::SetupHook exit_at_once(int code) {
  // The code is captured by value because the hook runs later, at setup; it returns ok so setup
  // itself succeeds and only the exit request ends the loop.
  return [code](const platform::AppHandle& app) -> Result<void> {
    platform::request_exit(app, code);
    return ok();
  };
}

class WindowStateService : public ::testing::Test {
 protected:
  // Keeps both backends and the app handle alive together. The destructor closes every window of
  // the app before releasing the recorder's run hooks.
  struct Started {
    std::shared_ptr<platform::MemoryBackend> memory;
    std::shared_ptr<RecordingBackend> recorder;
    platform::AppHandle app;
    ~Started() {
      close_all_windows(app);
      recorder->release_run_hooks();
    }
  };

  // The service as the shell registers it, with the shell's close-request handler.
  Started start(bool with_close_handler = true, platform::SetupHook setup = {}) {
    auto memory = std::make_shared<platform::MemoryBackend>();
    // The recorder wraps the in-memory backend and logs each window call under its label, which
    // tests read back through calls["label"].
    auto recorder = std::make_shared<RecordingBackend>(memory);
    auto builder = platform::new_application_builder(recorder);
    platform::add_plugin(builder, shell::window_state_plugin());
    if (with_close_handler) platform::add_window_event_handler(builder, shell::on_window_event);
    if (setup) platform::set_setup_hook(builder, std::move(setup));
    auto built = build_test_app(std::move(builder), memory);
    return Started{memory, recorder, built.app};
  }

  // Re-reads and parses the file on each call, so it always reflects the latest save.
  WindowStateCache saved() const { return platform::parse_window_state_file(home.read(kFile)); }

  TempConfigHome home;
};

TEST_F(WindowStateService, RestoresInOrderAndDoesNotTrackItsOwnMoves) {
  struct Case {
    const char* name;
    WindowState saved;
    std::vector<std::string> calls;
  };
  // Restore order is decorations, position, size, maximise if saved maximised, fullscreen, then
  // show_and_focus only when saved visible. The maximised case moves to prev 200,100 instead of
  // its stored 0,0.
  const Case cases[] = {
      {"normal", state(2000, 1200, 100, 50, 7, 9, false, true, false, true),
       {"set_decorations false", "set_outer_position 100,50", "set_inner_size 2000x1200", "set_fullscreen true",
        "show_and_focus"}},
      {"maximised: back to the position before the maximising move", state(1600, 1000, 0, 0, 200, 100, true),
       {"set_decorations true", "set_outer_position 200,100", "set_inner_size 1600x1000", "maximize",
        "set_fullscreen false", "show_and_focus"}},
      {"hidden", state(800, 600, 10, 10, 0, 0, false, false),
       {"set_decorations true", "set_outer_position 10,10", "set_inner_size 800x600", "set_fullscreen false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept verbatim: an unchanged file after the save shows that the restore's own position and
    // size calls were not recorded as user changes.
    const std::string original = file_text({{"main", c.saved}});
    home.write(kFile, original);
    auto s = start();
    auto settings = main_window_settings();
    // The window is created with the saved visibility, so the save that follows records the same
    // visible value and the file can stay byte-identical.
    settings.visible = c.saved.visible;
    ASSERT_TRUE(create_window(s.app, settings));
    EXPECT_EQ(s.recorder->calls["main"], c.calls);
    // The restore's own moves and resizes leave the saved entry as it was.
    ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
    EXPECT_EQ(home.read(kFile), original);
  }
}

// A real window system answers a restore's requests later, from the loop: the restore still
// lasts until the window has settled, and the user's moves after that are tracked.
TEST_F(WindowStateService, RestoreCoversTheEventsItCausesThatArriveLater) {
  const WindowState cases[] = {
      state(1200, 760, 130, 95, 50, 40),
      // Saved maximised: the maximise reports the screen's size before the state says maximised.
      state(1600, 1000, 0, 0, 200, 100, true),
  };
  for (const auto& saved_state : cases) {
    SCOPED_TRACE(file_text({{"main", saved_state}}));
    const std::string original = file_text({{"main", saved_state}});
    home.write(kFile, original);
    auto s = start();
    // The backend now queues its answers as tasks instead of applying them at once; drain_tasks
    // delivers the resulting moved and resized events after create_window has returned.
    s.memory->answers_later = true;
    ASSERT_TRUE(create_window(s.app, "main"));
    s.memory->drain_tasks();
    ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
    // Even though those events arrived late, they still count as part of the restore and change
    // nothing.
    EXPECT_EQ(home.read(kFile), original);

    // Once settled, the user's move counts.
    s.memory->window("main")->fire_moved({300, 200});
    ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
    // After a user move to 300,200 the stored position becomes 300,200 and prev takes the position
    // it replaced, for example 130,95 in the first case instead of the stored 50,40.
    EXPECT_EQ((PhysicalPosition{saved().at("main").x, saved().at("main").y}), (PhysicalPosition{300, 200}));
    EXPECT_EQ((PhysicalPosition{saved().at("main").prev_x, saved().at("main").prev_y}),
              (PhysicalPosition{saved_state.x, saved_state.y}));
  }
}

// A display server that keeps positions to itself (Wayland): the stored position, from a session
// that knew it, survives; size and state work as before.
TEST_F(WindowStateService, UnknownPositionsKeepTheStoredOnesAndAreNotApplied) {
  home.write(kFile, file_text({{"main", state(1600, 1000, 130, 95, 50, 40)}}));
  auto s = start();
  // The backend reports no window positions, so the restore sends no set_outer_position, as the
  // expected calls show.
  s.memory->positions_unknown = true;
  ASSERT_TRUE(create_window(s.app, "main"));
  EXPECT_EQ(s.recorder->calls["main"],
            (std::vector<std::string>{"set_decorations true", "set_inner_size 1600x1000", "set_fullscreen false",
                                      "show_and_focus"}));
  auto* w = s.memory->window("main");
  w->fire_resized({1200, 800});
  w->user_close();
  // The close request saves the new 1200x800 size while x, y and prev keep the stored 130,95 and
  // 50,40.
  EXPECT_EQ(saved().at("main"), state(1200, 800, 130, 95, 50, 40));

  // Without a stored state the entry starts with positions 0.
  std::filesystem::remove(home.file(kFile));
  auto fresh = start();
  fresh.memory->positions_unknown = true;
  ASSERT_TRUE(create_window(fresh.app, "main"));
  fresh.memory->window("main")->user_close();
  // With no file, the entry gets the window's built 1440x900 size and zeros for every position.
  EXPECT_EQ(saved().at("main"), state(1440, 900, 0, 0));
}

TEST_F(WindowStateService, AppliesThePositionOnlyWhenACornerLiesOnAMonitor) {
  // Two monitors side by side: left spans x 0 to 2880, right starts at x 2880 and spans 1920 by
  // 1080.
  const platform::Monitor left{{0, 0}, {2880, 1800}, 2.0};
  const platform::Monitor right{{2880, 0}, {1920, 1080}, 1.0};
  struct Case {
    const char* name;
    std::vector<platform::Monitor> monitors;
    WindowState saved;
    bool moved;
  };
  // Worked corners: -100,-100 sized 200x200 has its far corner at 100,100, inside left. -100,0
  // sized 100 wide has its far corner at x 0, the monitor's first column, so it counts. A window
  // at x 2880 has both corners at or past left's end, which is exclusive.
  const Case cases[] = {
      {"inside", {left}, state(1000, 800, 100, 100), true},
      {"only the bottom-right corner inside", {left}, state(200, 200, -100, -100), true},
      {"right edge touches the left edge, which counts", {left}, state(100, 100, -100, 0), true},
      {"starts at the monitor's right edge, which does not", {left}, state(100, 100, 2880, 0), false},
      {"far away", {left}, state(1000, 800, 5000, 5000), false},
      {"on the second monitor", {left, right}, state(1000, 800, 3000, 100), true},
      {"second monitor unplugged", {left}, state(1000, 800, 3000, 100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    home.write(kFile, file_text({{"main", c.saved}}));
    auto s = start();
    s.memory->monitor_list = c.monitors;
    ASSERT_TRUE(create_window(s.app, "main"));
    const auto& calls = s.recorder->calls["main"];
    // Builds the exact move call the recorder would log; it must appear once when the position
    // applies and never otherwise.
    const std::string move = "set_outer_position " + std::to_string(c.saved.x) + "," + std::to_string(c.saved.y);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), move), c.moved ? 1 : 0);
    // The size is restored either way.
    const std::string resize = "set_inner_size " + std::to_string(c.saved.width) + "x" + std::to_string(c.saved.height);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), resize), 1);
  }
}

TEST_F(WindowStateService, WithoutSavedStateRecordsTheWindowAndShowsIt) {
  // No file at all, and an entry equal to the empty state, both count as nothing saved.
  for (bool empty_entry : {false, true}) {
    SCOPED_TRACE(empty_entry ? "empty entry" : "no file");
    // An entry equal to a default-constructed WindowState is written only in the second pass; the
    // first pass starts with no file.
    if (empty_entry) home.write(kFile, file_text({{"main", WindowState{}}}));
    auto s = start();
    auto settings = main_window_settings();
    settings.width = 1000;
    settings.height = 700;
    settings.visible = false;
    ASSERT_TRUE(create_window(s.app, settings));
    // Although created hidden, the window is only shown and focused: no geometry call is made.
    EXPECT_EQ(s.recorder->calls["main"], std::vector<std::string>{"show_and_focus"});
    EXPECT_TRUE(s.memory->window("main")->geometry().visible);
    ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
    // The first save records the built 1000x700 size at position 0,0.
    EXPECT_EQ(home.read(kFile), file_text({{"main", state(1000, 700, 0, 0)}}));
  }
}

TEST_F(WindowStateService, DamagedFileIsIgnoredAndRewrittenWhole) {
  // The prev_x key is absent, so the whole file is rejected: nothing is applied and the next save
  // replaces both fields and layout.
  home.write(kFile,
             R"({"main":{"width":2000,"height":1000,"x":5,"y":5,"prev_y":0,"maximized":false,"visible":true,"decorated":true,"fullscreen":false}})");
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  EXPECT_EQ(s.recorder->calls["main"], std::vector<std::string>{"show_and_focus"});
  EXPECT_EQ(s.memory->window("main")->geometry().inner, (PhysicalSize{1440, 900}));
  ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
  EXPECT_EQ(home.read(kFile), file_text({{"main", state(1440, 900, 0, 0)}}));
}

// A file longer than the bound is not read, as an unreadable one: the window opens as built and the
// next save writes the file anew. A file of exactly the bound is read.
TEST_F(WindowStateService, FileOverTheSizeBoundIsIgnoredAndRewritten) {
  const std::string text = file_text({{"main", state(2000, 1000, 5, 5)}});
  // Padding with spaces below needs the serialised text to be no longer than this bound.
  const std::size_t bound = platform::kWindowStateMaxFileBytes;
  const struct {
    const char* name;
    std::size_t size;
    bool restored;
  } cases[] = {{"at the bound", bound, true}, {"one byte past", bound + 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Pads the valid text with trailing spaces up to exactly the case's size: the bound itself, or
    // one byte more.
    home.write(kFile, text + std::string(c.size - text.size(), ' '));
    auto s = start();
    ASSERT_TRUE(create_window(s.app, "main"));
    const PhysicalSize expected = c.restored ? PhysicalSize{2000, 1000} : PhysicalSize{1440, 900};
    EXPECT_EQ(s.memory->window("main")->geometry().inner, expected);
    ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
    // A restored file is written back with its 2000x1000 size at 5,5; an ignored one is rewritten
    // with the built 1440x900 size at 0,0.
    EXPECT_EQ(home.read(kFile), file_text({{"main", state(expected.width, expected.height, c.restored ? 5 : 0,
                                                          c.restored ? 5 : 0)}}));
  }
}

// Moves and resizes are tracked; a maximised or minimised window keeps its last normal geometry,
// and the next start puts it back there.
TEST_F(WindowStateService, KeepsTheLastNormalGeometry) {
  {
    auto s = start();
    ASSERT_TRUE(create_window(s.app, "main"));
    auto* w = s.memory->window("main");
    w->fire_moved({200, 100});
    w->fire_resized({1600, 1000});
    // Maximising resizes and moves the window.
    w->geometry().maximized = true;
    w->fire_resized({2880, 1800});
    w->fire_moved({0, 0});
    ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
    EXPECT_EQ(saved().at("main"), state(1600, 1000, 0, 0, 200, 100, true));
  }
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  // The next start places the window at prev 200,100 with the kept 1600x1000 size, then maximises
  // it.
  EXPECT_EQ(s.recorder->calls["main"],
            (std::vector<std::string>{"set_decorations true", "set_outer_position 200,100", "set_inner_size 1600x1000",
                                      "maximize", "set_fullscreen false", "show_and_focus"}));
}

TEST_F(WindowStateService, MinimisedOrZeroSizedWindowKeepsItsSize) {
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  auto* w = s.memory->window("main");
  w->fire_moved({300, 200});
  w->fire_resized({1500, 950});

  w->geometry().minimized = true;
  // Moves to -32000,-32000 and a 0x0 resize while minimised leave the stored 300,200 and 1500x950
  // in place.
  w->fire_moved({-32000, -32000});
  w->fire_resized({0, 0});
  ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
  EXPECT_EQ(saved().at("main"), state(1500, 950, 300, 200));

  // A window that reads as 0 by 0 without being minimised.
  w->geometry().minimized = false;
  // Geometry is changed directly without firing events, so this save reads the window's current
  // values; the zero inner size is still not stored.
  w->geometry().outer = {300, 200};
  w->geometry().inner = {0, 0};
  ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
  EXPECT_EQ(saved().at("main"), state(1500, 950, 300, 200));
}

TEST_F(WindowStateService, UndecoratedWindowThatReportsMaximisedStillTracksItsSize) {
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  auto* w = s.memory->window("main");
  w->geometry().decorated = false;
  w->geometry().maximized = true;
  // Unlike a decorated maximised window, this resize is stored.
  w->fire_resized({1234, 567});
  ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
  EXPECT_EQ(saved().at("main").width, 1234u);
  EXPECT_EQ(saved().at("main").height, 567u);
}

TEST_F(WindowStateService, SavesWhenMainIsAskedToClose) {
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  ASSERT_TRUE(create_window(s.app, "other"));
  // Closing a window other than main writes no file.
  s.memory->window("other")->user_close();
  EXPECT_FALSE(home.exists(kFile)) << "only a close request of main saves";

  auto* w = s.memory->window("main");
  w->fire_resized({1500, 950});
  w->user_close();
  // The save on main's close request does not stop the close itself.
  EXPECT_TRUE(w->closed());
  EXPECT_EQ(saved().at("main"), state(1500, 950, 0, 0));
}

TEST_F(WindowStateService, SavesAtExit) {
  // The service alone, without the shell's close handler.
  auto s = start(/*with_close_handler=*/false, exit_at_once(0));
  ASSERT_TRUE(create_window(s.app, "main"));
  s.memory->window("main")->fire_resized({1700, 1100});
  // The resize alone writes nothing; the file appears only once the loop exits.
  EXPECT_FALSE(home.exists(kFile));
  EXPECT_EQ(platform::run_event_loop(s.app, nullptr), 0);
  EXPECT_EQ(saved().at("main"), state(1700, 1100, 0, 0));
}

TEST_F(WindowStateService, PopupsAreNeitherRestoredNorSaved) {
  // An entry for a popup label (from an older file) is kept as it is, never applied or updated.
  const WindowState popup_entry = state(500, 500, 10, 10);
  home.write(kFile, file_text({{"main", state(1600, 1000, 40, 30)}, {"signin-0", popup_entry}}));
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  ASSERT_TRUE(create_window(s.app, "signin-0"));
  ASSERT_TRUE(create_window(s.app, "signin-1"));
  // Neither popup gets any window call, even though signin-0 has a stored entry.
  EXPECT_TRUE(s.recorder->calls["signin-0"].empty());
  EXPECT_TRUE(s.recorder->calls["signin-1"].empty());
  EXPECT_EQ(s.memory->window("signin-0")->geometry().inner, (PhysicalSize{1440, 900}));

  const std::string before = home.read(kFile);
  s.memory->window("signin-1")->user_close();
  EXPECT_EQ(home.read(kFile), before) << "a popup's close request writes nothing";

  // The popup's resize is neither saved nor added: the file keeps exactly main and the untouched
  // signin-0 entry.
  s.memory->window("signin-0")->fire_resized({900, 900});
  ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
  const auto after = saved();
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after.at("signin-0"), popup_entry);
  EXPECT_EQ(after.count("signin-1"), 0u);
}

TEST_F(WindowStateService, LabelWithoutWindowStaysInTheFile) {
  const WindowState archived = state(640, 480, -1920, 12, 3, 4, false, false, false, true);
  home.write(kFile, file_text({{"archive", archived}, {"main", state(1600, 1000, 40, 30)}}));
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  s.memory->window("main")->fire_resized({1300, 800});
  ASSERT_TRUE(platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS));
  // The archive entry has no open window and is written back with every field as stored, including
  // its negative x.
  EXPECT_EQ(home.read(kFile), file_text({{"archive", archived}, {"main", state(1300, 800, 40, 30)}}));
}

TEST(WindowStateFilter, LeavesOutSignInPopupsOnly) {
  // Only labels beginning with lower-case signin and a hyphen are left out; signin-, even with
  // nothing after the hyphen, is excluded, while Signin-0, signin and the empty label are kept.
  EXPECT_TRUE(shell::window_state_filter("main"));
  EXPECT_TRUE(shell::window_state_filter("signin"));
  EXPECT_TRUE(shell::window_state_filter("Signin-0"));
  EXPECT_TRUE(shell::window_state_filter(""));
  EXPECT_FALSE(shell::window_state_filter("signin-"));
  EXPECT_FALSE(shell::window_state_filter("signin-0"));
  EXPECT_FALSE(shell::window_state_filter("signin-123"));
}

// ---- Writes that fail ----------------------------------------------------------------------

class WindowStateFaults : public WindowStateService {
 protected:
  // Each fault test starts from this known file and checks that a failed save leaves it
  // byte-identical.
  void SetUp() override { home.write(kFile, previous); }

  // Every file in the configuration folder: a failed save leaves no stray temporary file.
  std::vector<std::string> folder_listing() const {
    std::vector<std::string> names;
    // The order of the listing does not matter here because each check expects a single entry.
    for (const auto& entry : std::filesystem::directory_iterator(home.folder()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Two entries, so a partial or truncated rewrite would show as a difference against this text.
  const std::string previous = file_text({{"main", state(1600, 1000, 40, 30)}, {"archive", state(1, 2, 3, 4)}});
};

TEST_F(WindowStateFaults, FullDiskKeepsThePreviousFile) {
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  s.memory->window("main")->fire_resized({1300, 800});

  // A file-size limit makes writes fail part-way, as a full disk would, even for root.
  struct sigaction ignore {}, old {};
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignoring it makes
  // the write fail with an error instead.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved_limit{};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  rlimit tiny = saved_limit;
  // Only the soft limit is lowered, to 64 bytes, so writing the new file fails partway through.
  tiny.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  auto result = platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS);
  // The shell's close-time save runs under the same limit; main still closes, as checked below.
  s.memory->window("main")->user_close();  // the shell's save fails the same way; the close goes on
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_FALSE(result);
  EXPECT_FALSE(result.error_text().empty());
  EXPECT_TRUE(s.memory->window("main") == nullptr) << "main closed";
  EXPECT_EQ(home.read(kFile), previous);
  // Only the state file remains: the failed save left no temporary file behind.
  EXPECT_EQ(folder_listing(), std::vector<std::string>{kFile});
}

TEST_F(WindowStateFaults, UnwritableFolderKeepsThePreviousFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root, where folder permissions do not stop writes";
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  s.memory->window("main")->fire_resized({1300, 800});
  // Read and execute but no write on the folder, so no file can be created in it; full rights are
  // restored right after the save.
  std::filesystem::permissions(home.folder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto result = platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS);
  std::filesystem::permissions(home.folder(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(result);
  EXPECT_EQ(home.read(kFile), previous);
  EXPECT_EQ(folder_listing(), std::vector<std::string>{kFile});
}

TEST_F(WindowStateFaults, UnreadableWindowKeepsThePreviousFile) {
  auto s = start();
  ASSERT_TRUE(create_window(s.app, "main"));
  s.memory->window("main")->fire_resized({1300, 800});
  // Window queries now fail, so the save cannot read the geometry and must leave the file alone.
  s.memory->window("main")->fail_getters(true);
  auto result = platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS);
  EXPECT_FALSE(result);
  EXPECT_EQ(home.read(kFile), previous);
}

TEST_F(WindowStateFaults, UnusableFolderDoesNotStopCloseOrExit) {
  // The configuration folder's parent is a regular file: the folder cannot be created by anyone.
  const auto blocker = home.root() / "blocker";
  std::ofstream(blocker) << "x";
  ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);

  auto s = start(/*with_close_handler=*/true, exit_at_once(3));
  ASSERT_TRUE(create_window(s.app, "main"));
  auto result = platform::save_window_state(s.app, platform::ALL_WINDOW_STATE_FLAGS);
  EXPECT_FALSE(result);
  // The close request's save also fails, yet the window still closes.
  s.memory->window("main")->user_close();
  EXPECT_EQ(s.memory->window("main"), nullptr);

  ASSERT_TRUE(create_window(s.app, "main"));
  // The exit-time save fails too, yet the loop still ends with the hook's code 3 and runs ready,
  // exit_requested and exit in order.
  EXPECT_EQ(platform::run_event_loop(s.app, nullptr), 3);
  EXPECT_EQ(s.memory->run_log, (std::vector<std::string>{"ready", "exit_requested", "exit"}));
}

}  // namespace
}  // namespace halvix::testing
