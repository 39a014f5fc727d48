// Files, environment, threads and process.
#include "platform/core/system.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/core/app_core.h"

namespace halvix::platform {
namespace fs = std::filesystem;
namespace {

// The message text for an errno value, taken from the generic error category.
std::string errno_text(int err) { return std::generic_category().message(err); }

// Checks strict UTF-8. For example, C0 80 decodes to 0 with length 2 and is rejected as overlong,
// and ED A0 80 decodes to 0xD800 and is rejected as a surrogate.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. A continuation byte or F8..FF as a lead gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    // A sequence cut off by the end of the string is invalid.
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3f);
    }
    // Rejects overlong forms, values above 0x10FFFF, and the surrogate range D800..DFFF.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

// Loops over partial writes and retries on EINTR until every byte is written.
Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Set by the thread entry in spawn_named_thread, so it stays empty on threads started elsewhere.
thread_local std::string t_thread_name;

}  // namespace

// XDG_CONFIG_HOME counts only when non-empty and absolute. Otherwise HOME is used, then the user's
// password entry.
Result<fs::path> config_folder_for(std::string_view identifier) {
  if (auto xdg = read_env_var("XDG_CONFIG_HOME"); xdg && !xdg->empty() && fs::path(*xdg).is_absolute())
    return fs::path(*xdg) / identifier;
  std::string home;
  if (auto h = read_env_var("HOME"); h && !h->empty()) {
    home = *h;
  } else {
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buf[4096];
    // A failed lookup, or a password entry with no folder, leaves home empty and yields the "no
    // home folder" error.
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir) home = found->pw_dir;
  }
  if (home.empty()) return make_error("no home folder");
  return fs::path(home) / ".config" / identifier;
}

Result<fs::path> app_config_folder(const AppHandle& app) { return config_folder_for(app->context.config.identifier); }

fs::path join_path(const fs::path& folder, std::string_view name) { return folder / name; }

// stat follows symbolic links, so a dangling link counts as missing.
bool path_exists(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Result<void> make_directories(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return make_error(ec.message());
  return ok();
}

// A close error is reported only when the write itself succeeded; a write error takes precedence.
Result<void> write_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return make_error(errno_text(errno));
  auto r = write_all(fd, bytes);
  if (::close(fd) != 0 && r) return make_error(errno_text(errno));
  return r;
}

// The temporary file sits in the same folder as the target, so rename replaces the target in one
// step on the same filesystem. O_EXCL makes an existing file with that name an error instead of
// reusing it.
Result<void> write_file_atomically(const fs::path& path, std::string_view bytes) {
  // O_EXCL with a per-process, per-call name: the mode gets the umask like a plain write would.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(counter.fetch_add(1)));
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return make_error(errno_text(errno));
  auto r = write_all(fd, bytes);
  // fsync runs before the rename, so the data are on disk before the new name points at them.
  if (r && ::fsync(fd) != 0) r = make_error(errno_text(errno));
  if (::close(fd) != 0 && r) r = make_error(errno_text(errno));
  if (r && ::rename(tmp.c_str(), path.c_str()) != 0) r = make_error(errno_text(errno));
  // On any failure the temporary file is removed and the target is left as it was.
  if (!r) ::unlink(tmp.c_str());
  return r;
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_error(errno_text(errno));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return make_error(errno_text(err));
    }
    if (n == 0) break;
    // out never exceeds max_bytes, so the subtraction cannot wrap. For example, with max 10, 8
    // bytes held and a 5-byte read, 5 > 2 gives the error, having read at most one buffer past the
    // bound.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      ::close(fd);
      return make_error("larger than " + std::to_string(max_bytes) + " bytes");
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::optional<std::string> read_env_var(std::string_view name) {
  // getenv needs a NUL-terminated name, hence the copy.
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

void print_to_stderr(std::string_view text) { (void)write_all(STDERR_FILENO, text); }

void exit_process(int code) {
  // Detached threads (an update check, a page fetch) may be inside a transfer right now, and
  // library clean-up at exit would tear TLS and connection state down under them. What must last
  // is already written (the window state, the update install), so only buffered output is
  // flushed and the process ends without running exit handlers.
  std::fflush(nullptr);
  ::_exit(code);
}

// Shared by the handle and the running thread. completed is written by the thread and read by
// join_thread only after pthread_join returns.
struct NamedThread::State {
  std::string name;
  std::function<void()> body;
  pthread_t thread{};
  bool completed = false;
  bool joined = false;
  bool detached = false;
};

// A default-constructed handle answers with a shared empty string.
const std::string& NamedThread::name() const {
  static const std::string empty;
  return state_ ? state_->name : empty;
}

// Detaches at most once; a handle that is empty, joined or already detached is left alone.
void NamedThread::detach() {
  if (state_ && !state_->joined && !state_->detached) {
    pthread_detach(state_->thread);
    state_->detached = true;
  }
}

Result<NamedThread> spawn_named_thread(std::string name, std::size_t stack_size, std::function<void()> body) {
  auto state = std::make_shared<NamedThread::State>();
  state->name = std::move(name);
  state->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (stack_size != 0) {
    if (int err = pthread_attr_setstacksize(&attr, stack_size); err != 0) {
      pthread_attr_destroy(&attr);
      return make_error(errno_text(err));
    }
  }
  // The thread holds its own reference so that a detached thread keeps its state alive.
  auto* arg = new std::shared_ptr<NamedThread::State>(state);
  auto entry = [](void* p) -> void* {
    std::unique_ptr<std::shared_ptr<NamedThread::State>> own(static_cast<std::shared_ptr<NamedThread::State>*>(p));
    auto& s = **own;
    t_thread_name = s.name;
    // Linux thread names hold 15 bytes plus the NUL, so longer names are cut for the OS only.
    pthread_setname_np(pthread_self(), s.name.substr(0, 15).c_str());
    // An exception from the body is caught so it does not end the process, and completed stays
    // false.
    try {
      s.body();
      s.completed = true;
    } catch (...) {
      s.completed = false;
    }
    return nullptr;
  };
  int err = pthread_create(&state->thread, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    delete arg;
    return make_error(errno_text(err));
  }
  return NamedThread(state);
}

// A thread joins once; a default handle, a joined thread or a detached thread gives an error.
Result<bool> join_thread(NamedThread& thread) {
  auto& s = thread.state_;
  if (!s || s->joined || s->detached) return make_error("thread is not joinable");
  if (int err = pthread_join(s->thread, nullptr); err != 0) return make_error(errno_text(err));
  s->joined = true;
  return s->completed;
}

const std::string& current_thread_name() { return t_thread_name; }

}  // namespace halvix::platform
