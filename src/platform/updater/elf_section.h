// The bytes of one named section of an ELF file, read through its section headers with every
// offset checked against the file's size.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace halvix::updater {

// None for a file that is not a 64-bit little-endian ELF file (a script) or has no such section.
// An unreadable file is the error "cannot be read"; damaged section headers, a second such section,
// one without bytes in the file or one longer than max_bytes, the error "damaged ELF section headers".
Result<std::optional<std::string>> read_elf_section(const std::filesystem::path& file, std::string_view name,
                                                    std::uint64_t max_bytes);

}  // namespace halvix::updater
