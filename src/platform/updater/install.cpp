// The install step: libarchive unpack with entry checks, rename-based swap, touch via posix_spawn.
#include "platform/updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace halvix::updater {
namespace {

namespace fs = std::filesystem;

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

// Splits an archive path into its components, or fails for absolute paths and "..".
bool safe_components(std::string_view path, std::vector<std::string_view>& out) {
  out.clear();
  if (path.empty() || path.front() == '/') return false;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return false;
    if (!part.empty() && part != ".") out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return !out.empty();
}

// A symbolic link is safe when its target, read from the link's own folder, stays inside the
// bundle folder (not merely the unpack folder: after the move that would be the bundle's parent).
bool safe_link_target(const std::vector<std::string_view>& entry, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::size_t depth = entry.size() - 1;  // components of the folder holding the link
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (depth <= 1) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

Error unsafe_entry(std::string_view path) {
  return make_error("The update package holds an unsafe entry: " + std::string(path));
}

std::string archive_text(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return std::string(what) + (text ? std::string(": ") + text : std::string());
}

int default_rename(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Runs the program with the path as its one argument, no shell, and waits for it.
void run_touch(const fs::path& program, const fs::path& path) {
  std::string arg0 = program.filename().string();
  std::string arg1 = path.string();
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  char* envp[] = {nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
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
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return make_error("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Reads the caller's buffer in place.
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return make_error(archive_text(reader.get(), "Failed to read the update package"));

  std::error_code ec;
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return make_error("Failed to open the unpack folder: " + ec.message());
  std::vector<std::string_view> parts;
  std::vector<std::string_view> link_parts;
  archive_entry* entry = nullptr;
  while (true) {
    int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN) return make_error(archive_text(reader.get(), "Failed to read the update package"));
    const char* name = archive_entry_pathname(entry);
    std::string_view path = name ? name : "";
    if (!safe_components(path, parts)) return unsafe_entry(path);
    const auto type = archive_entry_filetype(entry);
    const char* hard = archive_entry_hardlink(entry);
    if (hard) {
      // A hard link names another entry of the archive; the same path rules apply to it.
      if (!safe_components(hard, link_parts)) return unsafe_entry(path);
      archive_entry_set_hardlink(entry, (root / fs::path(hard).relative_path()).c_str());
    } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return unsafe_entry(path);
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !safe_link_target(parts, target)) return unsafe_entry(path);
    }
    archive_entry_set_pathname(entry, (root / fs::path(std::string(path))).c_str());
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN)
      return make_error(archive_text(writer.get(), "Failed to unpack the update package"));
    if (archive_entry_size(entry) > 0 && type == AE_IFREG) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((rc = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN)
          return make_error(archive_text(writer.get(), "Failed to unpack the update package"));
      }
      if (rc != ARCHIVE_EOF) return make_error(archive_text(reader.get(), "Failed to read the update package"));
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN)
      return make_error(archive_text(writer.get(), "Failed to unpack the update package"));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return make_error(archive_text(writer.get(), "Failed to unpack the update package"));
  return ok();
}

Result<void> install_update(const AvailableUpdate& update, std::span<const unsigned char> package) {
  return install_update(update, package, InstallOptions{});
}

Result<void> install_update(const AvailableUpdate& update, std::span<const unsigned char> package,
                            const InstallOptions& options) {
  if (auto verified = verify_update_signature(package, update.signature, update.pubkey, update.version); !verified)
    return verified.error();

  const fs::path bundle = update.extract_path;
  const auto rename = options.rename ? options.rename : default_rename;
  // The work folder sits beside the bundle, so both moves are renames on one file system.
  std::string name = ".";
  name.append(bundle.filename().string()).append(".update-XXXXXX");
  std::string pattern = (bundle.parent_path() / name).string();
  if (!mkdtemp(pattern.data())) return make_error(std::string("Failed to create the update folder: ") + std::strerror(errno));
  const fs::path work = pattern;
  const fs::path unpacked = work / "unpacked";
  const fs::path previous = work / "previous";
  std::error_code ec;
  auto discard = [&] { fs::remove_all(work, ec); };

  if (!fs::create_directory(unpacked, ec)) {
    discard();
    return make_error("Failed to create the update folder: " + ec.message());
  }
  if (auto unpacked_ok = unpack_tar_gz(package, unpacked); !unpacked_ok) {
    discard();
    return unpacked_ok.error();
  }
  auto new_bundle = single_bundle(unpacked);
  if (!new_bundle) {
    discard();
    return new_bundle.error();
  }

  if (int err = rename(bundle, previous); err != 0) {
    discard();
    return make_error(std::string("Failed to move the current app aside: ") + std::strerror(err));
  }
  if (rename(*new_bundle, bundle) != 0) {
    if (rename(previous, bundle) != 0)  // keep the work folder: it holds the previous app
      return make_error("failed to install the update and to restore the previous app, which was left at " +
                        previous.string());
    discard();
    return make_error(std::string(kMoveFailed));
  }
  run_touch(options.touch_program, bundle);
  discard();
  return ok();
}

}  // namespace halvix::updater
