// The embedded asset table: exact-path lookups of brotli-compressed pages.
#include <brotli/decode.h>

#include "platform/context/builtin_context.h"

namespace halvix::platform {

// Scans the table in order and decodes the first asset whose path equals the request exactly; a
// missing path and an asset that fails to decode both give nothing.
std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (asset.path != path) continue;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!state) return std::nullopt;
    std::string out;
    const std::uint8_t* next_in = asset.compressed.data();
    std::size_t avail_in = asset.compressed.size();
    BrotliDecoderResult result;
    // Decodes in 4096-byte chunks and appends each pass's output; the loop repeats only while the
    // output buffer came back full, so truncated input ends with a non-success result.
    do {
      std::uint8_t buf[4096];
      std::uint8_t* next_out = buf;
      std::size_t avail_out = sizeof buf;
      result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> resolve_app_page(const EmbeddedAssets& assets, std::string_view request_path) {
  std::string path(request_path);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // With leading slashes gone, "/docs" tries /docs, /docs.html, /docs/index.html, then
  // /index.html, so an unmatched path falls back to the index page when it exists.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")})
    if (auto page = assets.get("/" + candidate)) return page;
  return std::nullopt;
}

}  // namespace halvix::platform
