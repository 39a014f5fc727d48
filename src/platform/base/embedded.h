// Access to files compiled into the binary by halvix_embed_file (cmake/EmbedFile.cmake).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Declares the two symbols that halvix_embed_file defines for SYMBOL.
#define HALVIX_DECLARE_EMBEDDED(symbol)        \
  extern "C" const unsigned char symbol[];     \
  extern "C" const unsigned char symbol##_end[]

// The embedded bytes of SYMBOL, as bytes or as text.
#define HALVIX_EMBEDDED_BYTES(symbol) ::halvix::embedded_bytes(symbol, symbol##_end)
#define HALVIX_EMBEDDED_TEXT(symbol) ::halvix::embedded_text(symbol, symbol##_end)

namespace halvix {

inline std::span<const unsigned char> embedded_bytes(const unsigned char* begin, const unsigned char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

inline std::string_view embedded_text(const unsigned char* begin, const unsigned char* end) {
  return {reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin)};
}

}  // namespace halvix
