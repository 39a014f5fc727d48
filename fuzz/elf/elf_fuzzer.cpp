// Fuzzes the readers of the modules and the release an executable names, on a file in memory: the
// names they yield are few, short, plain file names, and a release is a short version text.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/updater/bundle_modules.h"
#include "platform/updater/bundle_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("fuzz-elf", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  if (auto version = halvix::updater::version_named_by(path); version && version->to_string().size() > 256) {
    std::fprintf(stderr, "version past its section's bound: %s\n", version->to_string().c_str());
    std::abort();
  }
  auto names = halvix::updater::modules_named_by(path);
  if (!names) return 0;
  if (names->size() > 64) std::abort();
  for (const auto& name : *names) {
    if (name.empty() || name.size() > 255 || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
      std::fprintf(stderr, "unsafe module name: %s\n", name.c_str());
      std::abort();
    }
  }
  return 0;
}
