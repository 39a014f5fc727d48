// Files, environment and threads of the platform layer, on real files and threads.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

#include "platform/core/compositing_choice.h"
#include "platform/core/system.h"
#include "test_env.h"

namespace halvix::platform {
namespace {

namespace fs = std::filesystem;

using test::EnvGuard;
using test::TempDir;

// An absolute XDG_CONFIG_HOME is used with the id appended. A relative one is passed over for
// HOME/.config, exactly as if it were unset. The EnvGuards put both variables back after the test.
TEST(ConfigFolder, FollowsXdgThenHome) {
  EnvGuard xdg("XDG_CONFIG_HOME"), home("HOME");
  setenv("XDG_CONFIG_HOME", "/tmp/xdg", 1);
  EXPECT_EQ(*config_folder_for("com.halvix.desktop"), fs::path("/tmp/xdg/com.halvix.desktop"));
  // A relative value is not an error: the folder falls back to HOME, so this HOME decides the next
  // two results.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*config_folder_for("com.halvix.desktop"), fs::path("/home/someone/.config/com.halvix.desktop"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(*config_folder_for("id"), fs::path("/home/someone/.config/id"));
}

// write_file must replace the whole content. atomic_write must either replace the file or leave
// the old one and no stray files behind.
TEST(Files, WriteCreatesTruncatesAndAtomicWriteKeepsTheOldFileOnFailure) {
  TempDir dir;
  auto file = dir.path / "state.json";
  ASSERT_TRUE(write_file(file, "first version").ok());
  // This write is shorter than the first, so reading back exactly "1" shows the file was truncated
  // rather than overwritten in place.
  ASSERT_TRUE(write_file(file, "1").ok());
  EXPECT_EQ(*read_file(file), "1");
  EXPECT_TRUE(path_exists(file));
  EXPECT_FALSE(path_exists(dir.path / "missing"));

  ASSERT_TRUE(write_file_atomically(file, "{\"a\": 1}").ok());
  EXPECT_EQ(*read_file(file), "{\"a\": 1}");
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and restored at once. The
  // atomically written file must get 0666 less that mask, as a plain create would: a mask of 022
  // gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // A folder where the file should go: the rename fails, nothing is left behind.
  auto blocked = dir.path / "blocked";
  // The target is a folder with an entry inside it. The write must fail, and the folder must still
  // be a folder afterwards.
  fs::create_directory(blocked);
  fs::create_directory(blocked / "inner");
  EXPECT_FALSE(write_file_atomically(blocked, "x").ok());
  EXPECT_TRUE(fs::is_directory(blocked));
  // A parent that is a file: nothing can be written, the old file stays as it was.
  EXPECT_FALSE(write_file_atomically(file / "child", "x").ok());
  EXPECT_EQ(*read_file(file), "{\"a\": 1}");
  // Any temporary file left by the two failed writes would show up as a third entry in this count.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 2);  // state.json and blocked: no temporary files left

  // Every missing level is created in one call. The call fails when a level on the way is a
  // regular file.
  ASSERT_TRUE(make_directories(dir.path / "a" / "b" / "c").ok());
  EXPECT_TRUE(fs::is_directory(dir.path / "a" / "b" / "c"));
  EXPECT_FALSE(make_directories(file / "sub").ok());
}

// A bounded read ends just past its bound, also on a file that never ends.
TEST(Files, BoundedReadStopsPastTheBound) {
  // The data is 200000 bytes, so the cases probe the bound exactly at the size, one below it, and
  // at zero.
  TempDir dir;
  const auto file = dir.path / "data";
  const std::string bytes(200000, 'x');
  ASSERT_TRUE(write_file(file, bytes).ok());
  const struct {
    fs::path path;
    std::size_t bound;
    bool reads;
  } cases[] = {{file, bytes.size(), true}, {file, bytes.size() - 1, false}, {file, 0, false},
               {"/dev/zero", std::size_t{1} << 20, false}};
  // A bound equal to the size reads the file. One byte less already fails. /dev/zero never ends,
  // so this case passes only if reading stops once it is past 1 MiB.
  for (const auto& c : cases) {
    auto read = read_file(c.path, c.bound);
    ASSERT_EQ(read.ok(), c.reads) << c.path << " " << c.bound;
    if (c.reads) {
      EXPECT_EQ(*read, bytes);
    } else {
      // The error names the bound it was given: for the second case that is "larger than 199999
      // bytes".
      EXPECT_EQ(read.error_text(), "larger than " + std::to_string(c.bound) + " bytes");
    }
  }
}

// read_env_var gives a value only for text that is valid UTF-8. Invalid bytes and an unset
// variable both come back as nullopt, so a caller cannot tell them apart.
TEST(Environment, InvalidUtf8ReadsAsAbsent) {
  EnvGuard guard("HALVIX_TEST_VAR");
  setenv("HALVIX_TEST_VAR", "https://x.example/", 1);
  EXPECT_EQ(read_env_var("HALVIX_TEST_VAR"), "https://x.example/");
  setenv("HALVIX_TEST_VAR", "\xff\xfe", 1);
  EXPECT_EQ(read_env_var("HALVIX_TEST_VAR"), std::nullopt);
  unsetenv("HALVIX_TEST_VAR");
  EXPECT_EQ(read_env_var("HALVIX_TEST_VAR"), std::nullopt);
}

// The thread records its OS name, its own full name and its real stack size. The test checks them
// only after the join.
TEST(Threads, NamedThreadWithStackSizeAndAbnormalEnd) {
  std::string os_name, own_name;
  std::size_t stack = 0;
  // The lambda writes the outer locals by reference. Reading them afterwards is sound only because
  // join_thread waits for the thread to end.
  auto t = spawn_named_thread("generated context creation", 8 * 1024 * 1024, [&] {
    char buf[32] = {};
    // pthread_getname_np reports the name the kernel holds. The 32-byte buffer is larger than the
    // kernel's limit, so nothing is cut by the buffer itself.
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    os_name = buf;
    own_name = current_thread_name();
    pthread_attr_t attr;
    // pthread_getattr_np describes the running thread as it really is, so the stack size read here
    // is the one actually granted.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->name(), "generated context creation");
  // The join result holds a bool: true when the body returned normally.
  auto joined = join_thread(*t);
  ASSERT_TRUE(joined.ok());
  EXPECT_TRUE(*joined);
  EXPECT_EQ(os_name, "generated conte");  // the OS keeps 15 bytes
  // current_thread_name keeps the full name, so it must be stored apart from the name the OS
  // truncates.
  EXPECT_EQ(own_name, "generated context creation");
  EXPECT_EQ(stack, 8u * 1024 * 1024);

  // A stack size of 0 is accepted. The body's exception does not end the process; it only makes
  // the join report false.
  auto failing = spawn_named_thread("failing", 0, [] { throw std::runtime_error("context failed"); });
  ASSERT_TRUE(failing.ok());
  auto result = join_thread(*failing);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(*result);
  EXPECT_FALSE(join_thread(*failing).ok());  // joined already
}

// painting_threads clamps the core count to between 1 and 8: 0 gives 1, 4 stays 4, 9 and 64 give
// 8.
TEST(Rendering, PaintingThreadsFollowTheUsableCoresUpToACeiling) {
  const std::pair<unsigned, unsigned> cases[] = {{0, 1}, {1, 1}, {2, 2}, {4, 4}, {8, 8}, {9, 8}, {64, 8}};
  for (auto [cores, threads] : cases) EXPECT_EQ(painting_threads(cores), threads) << cores << " cores";

  // Cores are the ones this process may run on, not all the machine has.
  cpu_set_t before, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  // usable_cores must equal the number of CPUs in this process's affinity mask.
  EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&before)));
  // The loop always stops, because a running process has at least one CPU in its mask.
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // Pinning the process to a single CPU must make usable_cores report 1. The original mask is
  // restored right after, so later tests are not left pinned.
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usable_cores(), 1u);
  ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
}

TEST(Rendering, CpuPaintingOnlyWithoutARenderNodeAndNeverOverTheUsersValue) {
  TempDir gpu, no_gpu;
  // Each temporary ofstream creates a one-byte file and closes it at the end of the statement. A
  // card0 entry alone does not count as a render node.
  std::ofstream(gpu.path / "card0").put('x');
  std::ofstream(gpu.path / "renderD128").put('x');
  std::ofstream(no_gpu.path / "card0").put('x');
  EXPECT_TRUE(has_render_node(gpu.path));
  EXPECT_FALSE(has_render_node(no_gpu.path));
  EXPECT_FALSE(has_render_node(no_gpu.path / "missing"));

  const char* const names[] = {"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "WEBKIT_SKIA_CPU_PAINTING_THREADS"};
  // "3" is the thread count here only because choose_rendering is called with three cores.
  const char* const chosen[] = {"1", "3"};  // on three cores
  // Compositing and the DMA-BUF renderer keep WebKit's default (on), whatever the machine.
  const char* const untouched[] = {"WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER"};
  // The guards restore all four variables, whatever the cases leave behind.
  EnvGuard painting(names[0]), threads(names[1]), compositing(untouched[0]), dmabuf(untouched[1]);
  struct Case {
    const char* user_value;  // null: unset
    bool render_node;
    const char* expected;    // null: stays unset; "chosen": the shell's value
  };
  // With no user value, the shell sets its own value when there is no render node and leaves the
  // variable unset when there is one. Any user value, even "0" or empty, is kept as given.
  const Case cases[] = {
      {nullptr, false, "chosen"}, {nullptr, true, nullptr}, {"0", false, "0"}, {"", false, ""}, {"7", true, "7"},
  };
  // Each variable on its own: a value the user gave one never keeps the other from being set.
  for (int i = 0; i < 2; ++i) {
    const char *mine = names[i], *other = names[1 - i];
    for (const auto& c : cases) {
      c.user_value ? setenv(mine, c.user_value, 1) : unsetenv(mine);
      unsetenv(other);
      for (const char* name : untouched) unsetenv(name);
      // The same call also returns how compositing starts: after the first frame is shown without
      // a render node, and as WebKit chooses with one.
      EXPECT_EQ(choose_rendering(c.render_node ? gpu.path : no_gpu.path, 3),
                c.render_node ? CompositingStart::AsWebKitChooses : CompositingStart::AfterFirstFrameShown);
      std::string label = std::string(mine) + " " + (c.user_value ? c.user_value : "(unset)") +
                          (c.render_node ? " with" : " without");
      // This maps the "chosen" marker to the value the shell sets for this variable.
      const char* expected = c.expected && std::string(c.expected) == "chosen" ? chosen[i] : c.expected;
      const char* now = std::getenv(mine);
      if (expected) {
        ASSERT_NE(now, nullptr) << label;
        EXPECT_STREQ(now, expected) << label;
      } else {
        EXPECT_EQ(now, nullptr) << label;
      }
      const char* theirs = std::getenv(other);
      // The other variable was cleared before the call. The shell fills it only when there is no
      // render node, whatever the user set on the first variable.
      if (c.render_node) EXPECT_EQ(theirs, nullptr) << label;
      else EXPECT_STREQ(theirs ? theirs : "(unset)", chosen[1 - i]) << label;
      for (const char* name : untouched) EXPECT_EQ(std::getenv(name), nullptr) << label << ": " << name;
    }
  }
}

// compositing_start takes a lookup function instead of reading the environment, so each case hands
// it a map.
TEST(Rendering, FirstFrameWithoutCompositingOnlyWithoutARenderNodeAndWhereTheUserChoseNeitherWay) {
  struct Case {
    bool render_node;
    std::map<std::string, std::string> environment;
    CompositingStart expected;
  };
  constexpr auto two_phase = CompositingStart::AfterFirstFrameShown, webkit = CompositingStart::AsWebKitChooses;
  const Case cases[] = {
      {false, {}, two_phase},
      {true, {}, webkit},
      {false, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "1"}}, webkit},
      {false, {{"WEBKIT_DISABLE_COMPOSITING_MODE", ""}}, webkit},  // WebKit takes any value but "0" as a yes
      {false, {{"WEBKIT_FORCE_COMPOSITING_MODE", "1"}}, webkit},
      {false, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}, {"WEBKIT_FORCE_COMPOSITING_MODE", "0"}}, two_phase},
      // Painting settings say how tiles are painted, not whether the page composites.
      {false, {{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}, {"WEBKIT_SKIA_CPU_PAINTING_THREADS", "2"}}, two_phase},
      {true, {{"WEBKIT_DISABLE_COMPOSITING_MODE", "0"}}, webkit},
  };
  for (const auto& c : cases) {
    // Names missing from the case's map read as unset. Present names return a copy of their value.
    auto lookup = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.environment.find(std::string(name));
      return it == c.environment.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::string label = c.render_node ? "render node" : "no render node";
    for (const auto& [name, value] : c.environment) label += ", " + name + "=" + value;
    EXPECT_EQ(compositing_start(c.render_node, lookup), c.expected) << label;
  }

  // The user's value, read before the shell sets its own.
  TempDir no_gpu;
  EnvGuard disabled("WEBKIT_DISABLE_COMPOSITING_MODE");
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  // Without a render node the shell would otherwise choose the two-phase start.
  EXPECT_EQ(choose_rendering(no_gpu.path, 2), webkit);
}

// Threads may be inside a library at exit: nothing is torn down under them, but output written so
// far still comes out.
TEST(ExitDeathTest, FlushesOutputAndRunsNoExitHandlers) {
  // The child writes to a duplicate of stderr with a full 4096-byte buffer, so "buffered" stays in
  // memory until something flushes it. The anchored pattern demands exactly that text on stderr:
  // exit_process must flush the stream, the atexit handler's text must never appear, and exit code
  // 7 must pass through.
  EXPECT_EXIT(
      {
        std::atexit([] { (void)!::write(STDERR_FILENO, " torn down", 10); });
        FILE* out = fdopen(dup(STDERR_FILENO), "w");
        std::setvbuf(out, nullptr, _IOFBF, 4096);
        std::fputs("buffered", out);
        exit_process(7);
      },
      ::testing::ExitedWithCode(7), "^buffered$");
}

}  // namespace
}  // namespace halvix::platform
