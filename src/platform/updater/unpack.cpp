// The package unpack: libarchive reads the gzip tar from memory and writes each checked entry.
#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/net_module/native.h"
#include "platform/updater/archive_layout.h"

namespace halvix::net::native {
namespace {

using updater::archive_path_components;
using updater::ArchiveLayout;

namespace fs = std::filesystem;

// These deleters let unique_ptr free the libarchive handles on every early return below.
struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

Error unsafe_entry(std::string_view path, std::string_view why) {
  return make_error("The update package holds an unsafe entry: " + std::string(path) + " (" + std::string(why) + ")");
}

// Builds messages such as "Failed to read the update package: <libarchive detail> (<strerror
// text>)". The errno part is added only when it is positive.
std::string archive_text(archive* a, std::string_view what) {
  std::string text(what);
  if (const char* detail = archive_error_string(a)) text.append(": ").append(detail);
  const int err = archive_errno(a);
  if (err > 0) text.append(" (").append(std::strerror(err)).append(")");
  return text;
}

Error read_failed(archive* reader) { return make_error(archive_text(reader, "Failed to read the update package")); }
Error write_failed(archive* writer) { return make_error(archive_text(writer, "Failed to unpack the update package")); }

// Joins components that archive_path_components has already accepted, so each rewritten path stays
// under root.
fs::path under(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path out = root;
  for (const auto& part : parts) out /= part;
  return out;
}

// Copies the entry's data. A write reports a failed write() (a full disk, a file size limit) as
// a warning, so anything but ARCHIVE_OK is a failure here.
Result<void> copy_data(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  int rc = ARCHIVE_OK;
  // Blocks are copied until the reader stops returning ARCHIVE_OK. ARCHIVE_EOF is the normal end
  // of the entry; any other code is a read failure.
  while ((rc = archive_read_data_block(reader, &block, &size, &offset)) == ARCHIVE_OK)
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return write_failed(writer);
  if (rc != ARCHIVE_EOF) return read_failed(reader);
  return ok();
}

}  // namespace

// What the forwarding updater::unpack_tar_gz promises (install.h), over libarchive.
Result<void> unpack_tar_gz(std::span<const unsigned char> package, const fs::path& folder) {
  std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
  if (!reader || !writer) return make_error("out of memory");
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  // Entry times are restored. libarchive's own refusal of ".." and of writing through symlinks
  // adds a second guard beside the layout checks below.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  // Reads the caller's buffer in place.
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
    return read_failed(reader.get());

  std::error_code ec;
  // canonical needs the folder to exist and yields an absolute path without links. Every entry's
  // path and hard-link target is rewritten to an absolute path under it.
  const fs::path root = fs::canonical(folder, ec);
  if (ec) return make_error("Failed to open the unpack folder: " + ec.message());
  // The same layout object is consulted for every entry, in archive order.
  ArchiveLayout layout;
  archive_entry* entry = nullptr;
  while (true) {
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings are tolerated. Only ARCHIVE_FAILED and ARCHIVE_FATAL, which rank below
    // ARCHIVE_WARN, stop the unpack.
    if (rc < ARCHIVE_WARN) return read_failed(reader.get());
    const char* name = archive_entry_pathname(entry);
    // A missing pathname is treated as "" and left to archive_path_components to judge.
    const std::string_view path = name ? name : "";
    const auto parts = archive_path_components(path);
    if (!parts) return unsafe_entry(path, "an absolute path or one with ..");
    if (parts->empty()) continue;  // "./": the archive root, which the unpack folder already is
    const auto type = archive_entry_filetype(entry);
    Result<void> fine;
    // Hard links are tested first, whatever their file type. Their target is rewritten under root,
    // like the entry's own path, so the link points at the file written there.
    if (const char* hard = archive_entry_hardlink(entry)) {
      const auto target = archive_path_components(hard);
      if (!target) return unsafe_entry(path, "a hard link with an absolute path or ..");
      fine = layout.check_hardlink(*parts, *target);
      archive_entry_set_hardlink(entry, under(root, *target).c_str());
    } else if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // The symlink target is passed to the layout as written, not rewritten; a missing target is
      // passed as "".
      fine = layout.add_symlink(*parts, target ? target : "");
    } else if (type == AE_IFREG || type == AE_IFDIR) {
      fine = layout.check_entry(*parts);
    } else {
      // Devices, FIFOs and sockets are refused.
      fine = make_error("neither a file, a folder nor a link");
    }
    if (!fine) return unsafe_entry(path, fine.error_text());
    archive_entry_set_pathname(entry, under(root, *parts).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) return write_failed(writer.get());
    // Data is copied only for regular files of nonzero size. Hard links and folders carry none.
    if (type == AE_IFREG && archive_entry_size(entry) > 0)
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) return write_failed(writer.get());
  }
  // Errors raised only when the writer closes are still reported here.
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return write_failed(writer.get());
  return ok();
}

}  // namespace halvix::net::native
