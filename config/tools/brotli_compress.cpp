// Build tool: brotli-compresses one file (quality 11) for the embedded asset table.
#include <brotli/encode.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only a read error that is not end-of-file fails; an empty input still gets compressed.
  if (!in.good() && !in.eof()) return 1;
  // Sized to the encoder's worst-case bound plus slack; out_size goes in as the capacity and comes
  // back as the compressed length.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t out_size = out.size();
  // Exit code 1 for compression failure; exit code 2 is reserved for bad usage.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &out_size, out.data()))
    return 1;
  std::ofstream o(argv[2], std::ios::binary);
  o.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out_size));
  return o.good() ? 0 : 1;
}
