// The install step: staging beside the bundle, checks, flush to disk, atomic exchange, touch.
#include "platform/updater/install.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "platform/base/child_signals.h"
#include "platform/net_module/net_api.h"
#include "platform/updater/bundle_modules.h"
#include "platform/updater/bundle_version.h"
#include "platform/updater/version.h"

namespace halvix::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingInfix = ".update-";
constexpr std::string_view kLockSuffix = ".install-lock";
constexpr std::size_t kStagingSuffixLength = 6;  // mkdtemp's XXXXXX

std::string errno_text(int err) { return std::strerror(err); }

int default_exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int default_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The answers of a file system (or kernel) that cannot exchange two names in one step.
bool exchange_unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Runs the program with the path as its one argument, no shell, and waits for it.
void run_touch(const fs::path& program, const fs::path& path) {
  std::string arg0 = program.filename().string();
  std::string arg1 = path.string();
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  const ChildSpawnAttributes attributes;
  if (posix_spawn(&pid, program.c_str(), nullptr, attributes.get(), argv, envp) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string staging_prefix(const fs::path& bundle) { return "." + bundle.filename().string() + std::string(kStagingInfix); }

// A file descriptor closed on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  int get() const { return fd_; }

 private:
  int fd_;
};

// Exclusive, without waiting: true when this descriptor now holds the lock.
bool try_lock(int fd) {
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// The lock beside the bundle that one install at a time holds from start to end. Two instances
// may quit at once (a logout ends both); the second one leaves the install to the first. The
// file is removed by its holder as the install ends, so a lock is only held on the file that is
// at the path: an install that locked a file already removed tries again.
class InstallLock {
 public:
  static Result<InstallLock> take(const fs::path& bundle) {
    const fs::path path = bundle.parent_path() / ("." + bundle.filename().string() + std::string(kLockSuffix));
    for (;;) {
      Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.get() < 0) return make_error("Failed to lock the app for the update: " + errno_text(errno));
      if (!try_lock(fd.get())) {
        if (errno == EWOULDBLOCK) return make_error(std::string(kInstallBusy));
        return make_error("Failed to lock the app for the update: " + errno_text(errno));
      }
      struct stat held {}, named {};
      if (::fstat(fd.get(), &held) != 0) return make_error("Failed to lock the app for the update: " + errno_text(errno));
      if (::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
        return InstallLock(path, std::move(fd));
    }
  }
  InstallLock(InstallLock&&) noexcept = default;
  ~InstallLock() {
    if (fd_.get() >= 0) ::unlink(path_.c_str());  // while still held: nobody else holds this file
  }

 private:
  InstallLock(fs::path path, Fd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;
  Fd fd_;
};

// Staging folders that an install ended mid-way left beside the bundle: only names made by
// mkdtemp from this bundle's prefix, only real folders, and only those that no install holds
// locked (its own install holds each folder locked until it is removed).
void remove_leftover_staging(const fs::path& bundle) {
  const std::string prefix = staging_prefix(bundle);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(bundle.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + kStagingSuffixLength || !name.starts_with(prefix)) continue;
    Fd folder(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0 || !try_lock(folder.get())) continue;
    std::error_code remove_ec;
    fs::remove_all(entry.path(), remove_ec);
  }
}

// The one top-level folder of the unpacked package: the new bundle.
Result<fs::path> single_bundle(const fs::path& folder) {
  std::error_code ec;
  fs::path found;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    ++count;
    found = entry.path();
  }
  if (ec) return make_error("Failed to read the unpacked update: " + ec.message());
  if (count != 1 || !fs::is_directory(fs::symlink_status(found, ec)))
    return make_error("The update package does not hold exactly one application bundle");
  return found;
}

// Where the executable sits inside a bundle: where the running one sits in the running bundle.
Result<fs::path> executable_in_bundle(const AvailableUpdate& update) {
  const fs::path relative = update.executable_path.lexically_relative(update.extract_path);
  if (relative.empty() || *relative.begin() == "..") return make_error(std::string(kNoExtractPath));
  return relative;
}

// The bundle in place must hold an older release than the update. Its version is read from its
// executable now, under the install lock: another instance or a manual install may have replaced
// it since this process started. A bundle whose version cannot be read (made before executables
// carried one, or damaged) counts as older, since refusing would keep it in place for good.
Result<void> check_newer_than_installed(const fs::path& installed_executable, const AvailableUpdate& update) {
  auto offered = parse_semver(strip_v(update.version));
  if (!offered) return make_error("The update names no semantic version: " + update.version);
  auto installed = version_named_by(installed_executable);
  if (!installed || should_update(*installed, *offered, update.allow_downgrades)) return ok();
  return make_error("Version " + installed->to_string() + " is already installed; " + offered->to_string() +
                    " is not newer and was skipped");
}

// The new bundle must be able to start: a regular, executable file where the running one is, and
// beside it every module that executable names (without the network module, the new shell would
// run but could never update itself again).
Result<void> check_executable(const fs::path& new_bundle, const fs::path& relative) {
  struct stat st {};
  if (::lstat((new_bundle / relative).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0)
    return make_error("The update package holds no executable file at " + relative.string());
  auto modules = modules_named_by(new_bundle / relative);
  if (!modules)
    return make_error("The update package holds a damaged executable at " + relative.string() + " (" +
                      modules.error_text() + ")");
  for (const auto& name : *modules) {
    const fs::path module = relative.parent_path() / name;
    if (::lstat((new_bundle / module).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return make_error("The update package holds no module file at " + module.string());
  }
  return ok();
}

Result<void> sync_path(const fs::path& path, bool folder) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return make_error("Failed to write the new app to disk: " + path.string() + ": " + errno_text(errno));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return make_error("Failed to write the new app to disk: " + path.string() + ": " + errno_text(err));
  return ok();
}

// Flushes every file and folder of the new bundle, and the folder holding it, so the swap never
// puts a tree in place whose data is still only in memory (a full disk may only show here).
Result<void> sync_tree(const fs::path& bundle) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(bundle, ec), end; !ec && it != end; it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_regular_file(status) || fs::is_directory(status))
      if (auto synced = sync_path(it->path(), fs::is_directory(status)); !synced) return synced;
  }
  if (ec) return make_error("Failed to write the new app to disk: " + ec.message());
  if (auto synced = sync_path(bundle, true); !synced) return synced;
  return sync_path(bundle.parent_path(), true);
}

}  // namespace

Result<fs::path> bundle_path_for_executable(const fs::path& executable) {
  const auto macos = executable.parent_path();
  const auto contents = macos.parent_path();
  if (macos.filename() != "MacOS" || contents.filename() != "Contents" || contents.parent_path().empty() ||
      contents.parent_path() == contents.root_path())
    return make_error(std::string(kNoExtractPath));
  return contents.parent_path();
}

Result<void> unpack_tar_gz(std::span<const unsigned char> package, const fs::path& folder) {
  auto api = net::net_api();
  if (!api) return api.error();
  return (*api)->unpack_tar_gz(package, folder);
}

Result<void> install_update(const AvailableUpdate& update, std::span<const unsigned char> package) {
  return install_update(update, package, InstallOptions{});
}

Result<void> install_update(const AvailableUpdate& update, std::span<const unsigned char> package,
                            const InstallOptions& options) {
  if (auto verified = verify_update_signature(package, update.signature, update.pubkey, update.version); !verified)
    return verified.error();
  const auto step = [&](InstallStep reached) {
    if (options.on_step) options.on_step(reached);
  };

  const fs::path bundle = update.extract_path;
  const auto exchange = options.exchange ? options.exchange : default_exchange;
  const auto rename = options.rename ? options.rename : default_rename;
  auto executable = executable_in_bundle(update);
  if (!executable) return executable.error();
  auto lock = InstallLock::take(bundle);
  if (!lock) return lock.error();
  if (auto newer = check_newer_than_installed(bundle / *executable, update); !newer) return newer.error();
  remove_leftover_staging(bundle);
  // The staging folder sits beside the bundle, so the swap stays on one file system.
  std::string pattern = (bundle.parent_path() / (staging_prefix(bundle) + "XXXXXX")).string();
  if (!mkdtemp(pattern.data())) return make_error("Failed to create the update folder: " + errno_text(errno));
  const fs::path work = pattern;
  // Held until the folder is gone, so that no other clean-up takes it meanwhile.
  Fd work_lock(::open(work.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (work_lock.get() < 0 || !try_lock(work_lock.get())) {
    const int err = errno;
    std::error_code remove_ec;
    fs::remove_all(work, remove_ec);
    return make_error("Failed to create the update folder: " + errno_text(err));
  }
  const fs::path unpacked = work / "unpacked";
  const fs::path previous = work / "previous";
  std::error_code ec;
  auto fail = [&](Error error) {
    fs::remove_all(work, ec);
    return error;
  };
  step(InstallStep::StagingCreated);

  if (!fs::create_directory(unpacked, ec)) return fail(make_error("Failed to create the update folder: " + ec.message()));
  if (auto unpacked_ok = unpack_tar_gz(package, unpacked); !unpacked_ok) return fail(unpacked_ok.error());
  step(InstallStep::Unpacked);
  auto new_bundle = single_bundle(unpacked);
  if (!new_bundle) return fail(new_bundle.error());
  if (auto runnable = check_executable(*new_bundle, *executable); !runnable) return fail(runnable.error());
  if (auto synced = sync_tree(*new_bundle); !synced) return fail(synced.error());
  step(InstallStep::Synced);

  if (int err = exchange(*new_bundle, bundle); err == 0) {
    // The old bundle now sits where the new one was, and goes with the staging folder.
  } else if (!exchange_unsupported(err)) {
    return fail(make_error(std::string(kMoveFailed)));
  } else if (err = rename(bundle, previous); err != 0) {
    return fail(make_error("Failed to move the current app aside: " + errno_text(err)));
  } else if (rename(*new_bundle, bundle) != 0) {
    if (rename(previous, bundle) != 0)  // keep the staging folder: it holds the previous app
      return make_error("failed to install the update and to restore the previous app, which was left at " +
                        previous.string());
    return fail(make_error(std::string(kMoveFailed)));
  }
  (void)sync_path(bundle.parent_path(), true);  // the swap is done; this only hastens it to disk
  step(InstallStep::Swapped);
  run_touch(options.touch_program, bundle);
  step(InstallStep::Touched);
  fs::remove_all(work, ec);
  return ok();
}

}  // namespace halvix::updater
