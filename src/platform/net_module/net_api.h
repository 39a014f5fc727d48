// The code that needs libcurl, libsodium and libarchive, as one table: linked in directly by tests
// and tools, loaded from the network module on first use by the shell.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/base/result.h"
#include "platform/http/http_client.h"
#include "platform/updater/minisign.h"

namespace halvix::net {

// Raised whenever an entry is added, removed or changes its type.
inline constexpr std::uint32_t kNetApiVersion = 2;

// The module's one exported symbol: a C function taking nothing and returning const NetApi*.
inline constexpr const char* kNetModuleEntry = "halvix_net_module_api";

struct NetApi {
  std::uint32_t version;
  // The release the module was built for (an update may replace the module under a running shell).
  const char* program_version;
  Result<void> (*http_init)();
  Result<http::Response> (*http_perform)(const http::ClientOptions& options, const http::Hop& hop,
                                         const http::ProgressCallback& progress);
  Result<void> (*verify_minisign)(const updater::MinisignPublicKey& key, const updater::MinisignSignature& signature,
                                  std::span<const unsigned char> data);
  Result<void> (*unpack_tar_gz)(std::span<const unsigned char> package, const std::filesystem::path& folder);
};

// The table, or why it is not available (the module could not be loaded). Thread-safe.
Result<const NetApi*> net_api();

}  // namespace halvix::net
