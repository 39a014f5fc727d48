// Section lookup for the installer: bounded reads, so a damaged or made-up file costs little.
#include "platform/updater/elf_section.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace halvix::updater {
namespace {

// Far above anything a real program holds; keeps a damaged header from asking for gigabytes.
constexpr std::uint64_t kMaxSections = 1 << 16;

class ElfFile {
 public:
  explicit ElfFile(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    std::error_code ec;
    size_ = std::filesystem::file_size(path, ec);
    if (ec) size_ = 0;
  }
  bool opened() const { return static_cast<bool>(in_); }

  // Reads exactly `length` bytes at `offset`, or nothing when they do not lie inside the file.
  bool read(std::uint64_t offset, void* out, std::uint64_t length) {
    if (offset > size_ || length > size_ - offset) return false;
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(length));
    return static_cast<bool>(in_);
  }

 private:
  std::ifstream in_;
  std::uint64_t size_ = 0;
};

Error damaged() { return make_error("damaged ELF section headers"); }

}  // namespace

Result<std::optional<std::string>> read_elf_section(const std::filesystem::path& path, std::string_view name,
                                                    std::uint64_t max_bytes) {
  ElfFile file(path);
  if (!file.opened()) return make_error("cannot be read");
  Elf64_Ehdr header{};
  if (!file.read(0, &header, sizeof header)) return std::optional<std::string>{};
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB)
    return std::optional<std::string>{};
  if (header.e_shoff == 0) return std::optional<std::string>{};  // no section headers at all
  if (header.e_shentsize != sizeof(Elf64_Shdr)) return damaged();

  // Counts too large for the header sit in the first section header.
  Elf64_Shdr first{};
  if (!file.read(header.e_shoff, &first, sizeof first)) return damaged();
  const std::uint64_t count = header.e_shnum != 0 ? header.e_shnum : first.sh_size;
  const std::uint64_t names_index = header.e_shstrndx != SHN_XINDEX ? header.e_shstrndx : first.sh_link;
  if (count == 0 || count > kMaxSections || names_index >= count) return damaged();
  std::vector<Elf64_Shdr> sections(count);
  if (!file.read(header.e_shoff, sections.data(), count * sizeof(Elf64_Shdr))) return damaged();

  const Elf64_Shdr& names = sections[names_index];
  if (names.sh_size > kMaxSections * 64) return damaged();
  std::string name_table(names.sh_size, '\0');
  if (!file.read(names.sh_offset, name_table.data(), names.sh_size)) return damaged();

  std::optional<std::string> found;
  for (const auto& section : sections) {
    if (section.sh_name >= name_table.size()) continue;
    if (std::string_view(name_table.c_str() + section.sh_name) != name) continue;
    // The linker merges same-named input sections into one; two are a made-up file.
    if (found || section.sh_type == SHT_NOBITS || section.sh_size > max_bytes) return damaged();
    std::string bytes(section.sh_size, '\0');
    if (!file.read(section.sh_offset, bytes.data(), section.sh_size)) return damaged();
    found = std::move(bytes);
  }
  return found;
}

}  // namespace halvix::updater
