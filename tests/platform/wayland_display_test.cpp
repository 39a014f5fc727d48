// The Wayland socket name handed to GTK and, through it, to WebKit's page sandbox.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "platform/core/wayland_display.h"
#include "test_env.h"

namespace halvix::platform {
namespace {

namespace fs = std::filesystem;
using Kind = WaylandDisplayChoice::Kind;

// This resolver returns each path unchanged, so paths are compared as written and nothing touches
// the file system.
fs::path same(const fs::path& p) { return p; }

TEST(WaylandDisplay, FullPathsInsideTheRuntimeFolderBecomeNamesAndOthersAreRefused) {
  struct Case {
    std::optional<std::string> display, runtime, backend;
    Kind kind;
    std::string relative;  // for UseRelative
  };
  const std::optional<std::string> none;
  // A bare name is kept. A full path inside the runtime folder becomes relative after lexical
  // normalising of "//", "." and "..". A sibling with a shared prefix, an escape through "..", the
  // folder itself, or an unset, empty or relative runtime folder is refused. GDK_BACKEND only
  // matters when it rules Wayland out, and an empty value counts as unset.
  const Case cases[] = {
      {none, "/run/user/7", none, Kind::Keep, ""},
      {"wayland-0", "/run/user/7", none, Kind::Keep, ""},
      {"wayland-0", none, none, Kind::Keep, ""},  // libwayland's own affair
      {"/run/user/7/wayland-1", "/run/user/7", none, Kind::UseRelative, "wayland-1"},
      {"/run/user/7/wayland-1", "/run/user/7/", none, Kind::UseRelative, "wayland-1"},
      {"/run/user/7//nested/./wayland-1", "/run/user/7", none, Kind::UseRelative, "nested/wayland-1"},
      {"/run/user/7/nested/../wayland-1", "/run/user/7", none, Kind::UseRelative, "wayland-1"},
      {"/run/user/7/wayland-1", "/run/user/7", "x11,wayland", Kind::UseRelative, "wayland-1"},
      {"/run/user/7/wayland-1", "/run/user/7", "*", Kind::UseRelative, "wayland-1"},
      {"/tmp/w/wayland-1", "/run/user/7", none, Kind::Refuse, ""},
      {"/run/user/70/wayland-1", "/run/user/7", none, Kind::Refuse, ""},  // a name that only starts alike
      {"/run/user/7/../8/wayland-1", "/run/user/7", none, Kind::Refuse, ""},
      {"/run/user/7", "/run/user/7", none, Kind::Refuse, ""},  // the folder itself is no socket
      {"/run/user/7/wayland-1", none, none, Kind::Refuse, ""},
      {"/run/user/7/wayland-1", "", none, Kind::Refuse, ""},
      {"/run/user/7/wayland-1", "run/user/7", none, Kind::Refuse, ""},
      {"/tmp/w/wayland-1", "/run/user/7", "x11", Kind::Keep, ""},  // GTK will not use Wayland at all
      {"/tmp/w/wayland-1", "/run/user/7", "", Kind::Refuse, ""},
  };
  for (const auto& c : cases) {
    // The sandbox flag is left at its default here. The refusals show that the default requires
    // the socket to be inside the runtime folder.
    const auto choice = choose_wayland_display({c.display, c.runtime, c.backend}, same);
    const std::string label = c.display.value_or("(unset)") + " in " + c.runtime.value_or("(unset)") +
                              " with GDK_BACKEND " + c.backend.value_or("(unset)");
    // For a refusal, value holds the message, so printing it explains an unexpected kind.
    EXPECT_EQ(choice.kind, c.kind) << label << ": " << choice.value;
    // value is compared only for UseRelative; for the other kinds the expected text is empty.
    EXPECT_EQ(choice.kind == Kind::UseRelative ? choice.value : "", c.relative) << label;
  }
}

// The suggested folder is the parent of the display path, /tmp/w here. Without a runtime folder,
// only XDG_RUNTIME_DIR is suggested.
TEST(WaylandDisplay, RefusalSaysWhatToSet) {
  EXPECT_EQ(choose_wayland_display({"/tmp/w/wayland-1", "/run/user/7", std::nullopt}, same).value,
            "WAYLAND_DISPLAY is /tmp/w/wayland-1, outside XDG_RUNTIME_DIR (/run/user/7): web pages run in a sandbox "
            "that reaches the Wayland socket only inside XDG_RUNTIME_DIR. Set WAYLAND_DISPLAY to the socket's name "
            "in /run/user/7 (such as wayland-0), or XDG_RUNTIME_DIR to the socket's folder (/tmp/w).");
  EXPECT_EQ(choose_wayland_display({"/tmp/w/wayland-1", std::nullopt, std::nullopt}, same).value,
            "WAYLAND_DISPLAY is the full path /tmp/w/wayland-1 and XDG_RUNTIME_DIR is not set: web pages run in a "
            "sandbox that reaches the Wayland socket only inside XDG_RUNTIME_DIR. Set XDG_RUNTIME_DIR to the "
            "socket's folder (/tmp/w).");
}

TEST(WaylandDisplay, ComparesThePlacesThePathsLeadTo) {
  // The runtime folder reached through a link, and a socket reached through another one.
  const std::map<std::string, std::string> links = {{"/run/user/7", "/real/7"}, {"/var/run/user/7/wayland-1", "/real/7/wayland-1"},
                                                    {"/home/u/wayland-1", "/real/elsewhere/wayland-1"}};
  // Paths found in the map resolve to their target, and all others resolve to themselves, the way
  // following a symbolic link would.
  const PathResolver resolve = [&](const fs::path& p) {
    auto it = links.find(p.string());
    return it == links.end() ? p : fs::path(it->second);
  };
  // Both sides resolve under /real/7, so the socket is inside the runtime folder. The relative
  // name comes from the resolved paths.
  auto via = choose_wayland_display({"/var/run/user/7/wayland-1", "/run/user/7", std::nullopt}, resolve);
  EXPECT_EQ(via.kind, Kind::UseRelative);
  EXPECT_EQ(via.value, "wayland-1");
  // A display given by its real path still matches a runtime folder given through the link.
  EXPECT_EQ(choose_wayland_display({"/real/7/wayland-1", "/run/user/7", std::nullopt}, resolve).kind, Kind::UseRelative);
  // The same file name resolves outside /real/7, so it is refused.
  EXPECT_EQ(choose_wayland_display({"/home/u/wayland-1", "/real/7", std::nullopt}, resolve).kind, Kind::Refuse);
}

using test::EnvGuard;

// With WebKit's sandbox turned off nothing has to reach the socket by name: a full path is used as it is,
// wherever it is and whatever XDG_RUNTIME_DIR holds.
TEST(WaylandDisplay, WithoutTheSandboxAFullPathIsKeptAsItIs) {
  // The runtime folder is set, unset or empty. With the sandbox off, none of these matters.
  const std::optional<std::string> runtimes[] = {"/run/user/7", std::nullopt, ""};
  for (const auto& runtime : runtimes)
    for (const char* display : {"/tmp/w/wayland-1", "/run/user/7/wayland-1"}) {
      // The fourth member set to false means WebKit's sandbox is off.
      const auto choice = choose_wayland_display({display, runtime, std::nullopt, false}, same);
      EXPECT_EQ(choice.kind, Kind::Keep) << display << " in " << runtime.value_or("(unset)") << ": " << choice.value;
    }

  // The guards cover every variable settle_wayland_display reads or rewrites, so the process
  // environment is restored afterwards.
  EnvGuard display("WAYLAND_DISPLAY"), runtime("XDG_RUNTIME_DIR"), backend("GDK_BACKEND"),
      sandbox_off("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  unsetenv("GDK_BACKEND");
  setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  setenv("WAYLAND_DISPLAY", "/tmp/w/wayland-1", 1);
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  // settle_wayland_display reads the real environment, and a Keep leaves WAYLAND_DISPLAY as it
  // was.
  EXPECT_EQ(settle_wayland_display().kind, Kind::Keep);
  EXPECT_STREQ(std::getenv("WAYLAND_DISPLAY"), "/tmp/w/wayland-1");
  setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "0", 1);  // WebKit keeps the sandbox for "0"
  // With the sandbox on, the path outside the runtime folder is refused.
  EXPECT_EQ(settle_wayland_display().kind, Kind::Refuse);
}

// On real folders: the runtime folder named through a symbolic link, the socket by its real path.
TEST(WaylandDisplay, SettlesThisProcesssEnvironment) {
  const test::TempDir dir;
  const fs::path& root = dir.path;
  fs::create_directories(root / "real" / "sub");
  // A real socket is bound, so the path exists and can be resolved on disk.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (root / "real" / "sub" / "wayland-9").string();
  // sun_path has a fixed size. The zero-initialised address supplies the terminating NUL, which is
  // why the path must be strictly shorter.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The runtime folder is then named through this link, while the socket is named by its real
  // path.
  fs::create_directory_symlink(root / "real", root / "link");

  EnvGuard display("WAYLAND_DISPLAY"), runtime("XDG_RUNTIME_DIR"), backend("GDK_BACKEND"),
      sandbox_off("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  unsetenv("GDK_BACKEND");
  unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  setenv("XDG_RUNTIME_DIR", (root / "link").c_str(), 1);
  setenv("WAYLAND_DISPLAY", socket_path.c_str(), 1);
  // Once both paths are resolved they meet. The relative name keeps the subfolder and is written
  // back into the environment.
  EXPECT_EQ(settle_wayland_display().kind, Kind::UseRelative);
  EXPECT_STREQ(std::getenv("WAYLAND_DISPLAY"), "sub/wayland-9");

  setenv("XDG_RUNTIME_DIR", (root / "real" / "sub" / "other").c_str(), 1);  // missing: compared as written
  // The previous call rewrote WAYLAND_DISPLAY to the relative name, so the full path is set again
  // before the next check.
  setenv("WAYLAND_DISPLAY", socket_path.c_str(), 1);
  EXPECT_EQ(settle_wayland_display().kind, Kind::Refuse);
  EXPECT_EQ(std::getenv("WAYLAND_DISPLAY"), socket_path);  // a refusal changes nothing

  ::close(fd);
}

}  // namespace
}  // namespace halvix::platform
