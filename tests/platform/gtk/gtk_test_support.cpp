// Test support for the GTK backend.
#include "gtk_test_support.h"

#include <brotli/encode.h>
#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <unistd.h>

#include <glib.h>

// Declared so that posix_spawnp can hand each server the test process's current environment,
// including the variables set just before a spawn.
extern char** environ;

namespace halvix::platform::gtk_test {

bool start_private_display() {
  // The lambda runs once per process and its result is kept, so later calls return the first
  // answer without starting a second server, even when the first attempt failed.
  static const bool started = [] {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd_text = std::to_string(fds[1]);
    // With -displayfd the server picks a free display number itself and writes it, ended by a
    // newline, to the pipe's write end.
    std::vector<std::string> args{"Xvfb", "-displayfd", fd_text, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The parent drops its copy of the write end so that the read below sees end of file, rather
    // than waiting forever, if Xvfb exits without naming a display.
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    // A server that wrote "1\n" gives number "1" and DISPLAY ":1".
    setenv("DISPLAY", (":" + number).c_str(), 1);
    // Without a Wayland display and with GDK forced to x11, GTK can only connect to this Xvfb.
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    // The server goes when the test process does.
    static pid_t server = pid;
    // atexit takes a plain function, so the lambda captures nothing and reaches the pid through
    // the static.
    std::atexit([] { kill(server, SIGTERM); });
    return true;
  }();
  return started;
}

bool start_private_wayland() {
  static const bool started = [] {
    // mkdtemp fills in the XXXXXX in place, so the name must be a writable array.
    char folder[] = "/tmp/halvix-weston-XXXXXX";
    if (!mkdtemp(folder)) return false;
    const std::string runtime = folder;
    const std::string socket = runtime + "/wayland-test";
    std::vector<std::string> args{"weston", "--backend=headless-backend.so", "--use-pixman", "--width=1920",
                                  "--height=1080", "--socket=wayland-test", "--idle-time=0",
                                  "--log=" + runtime + "/weston.log"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Set before the spawn so weston inherits it and creates its socket inside this folder.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "weston", nullptr, nullptr, argv.data(), environ) != 0) return false;
    static pid_t server = pid;
    // Registered before the wait, so the compositor is ended at exit even when its socket never
    // appears.
    std::atexit([] { kill(server, SIGTERM); });
    // The socket appears once the compositor listens.
    for (int i = 0; i < 400 && access(socket.c_str(), F_OK) != 0; ++i) usleep(50 * 1000);
    // The wait allows 400 tries of 50 ms, about 20 seconds.
    if (access(socket.c_str(), F_OK) != 0) return false;
    // Relative to XDG_RUNTIME_DIR: the only form a sandboxed web process can follow.
    setenv("WAYLAND_DISPLAY", "wayland-test", 1);
    // With DISPLAY gone and GDK forced to wayland, GTK cannot fall back to an X server.
    unsetenv("DISPLAY");
    setenv("GDK_BACKEND", "wayland", 1);
    return true;
  }();
  return started;
}

namespace {

// The script adds an iframe loading /child only in the top-level document, and only when the query
// is exactly "?frame".
constexpr std::string_view kPage =
    "<!doctype html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Loading</title></head><body style=\"background:#fff\">"
    "<a id=\"link\" href=\"/linked\">link</a>"
    "<script>if (window.top === window && location.search === '?frame') {"
    " var f = document.createElement('iframe'); f.src = '/child'; document.body.appendChild(f); }</script>"
    "</body></html>\n";

}  // namespace

const EmbeddedAssets& one_page_assets() {
  static const std::vector<unsigned char> compressed = [] {
    // The buffer has the encoder's worst-case size; size goes in as that capacity and comes back
    // as the bytes written, which resize then keeps.
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(kPage.size()));
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, kPage.size(),
                          reinterpret_cast<const std::uint8_t*>(kPage.data()), &size, out.data());
    out.resize(size);
    return out;
  }();
  // All three are function statics, so the returned reference and the data it points into live
  // until the process ends.
  static const EmbeddedAsset table[] = {{"/index.html", compressed}};
  static const EmbeddedAssets assets{table};
  return assets;
}

bool spin_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Each round checks the deadline, then drains every pending event, then sleeps 2 ms only if pred
  // still fails; a pred that is never true gives false shortly after the timeout.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (!pred()) g_usleep(2000);
  }
  return true;
}

void spin_for(std::chrono::milliseconds duration) {
  auto deadline = std::chrono::steady_clock::now() + duration;
  // The predicate only watches the clock; the extra second keeps spin_until from giving up first,
  // so spin_for(300ms) runs the loop about 300 ms under a 1300 ms limit.
  spin_until([&] { return std::chrono::steady_clock::now() > deadline; }, duration + std::chrono::seconds(1));
}

}  // namespace halvix::platform::gtk_test
