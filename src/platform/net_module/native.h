// The implementations behind NetApi, over libcurl, libsodium and libarchive; only the network
// module and the directly linked table call them.
#pragma once

#include "platform/net_module/net_api.h"

namespace halvix::net::native {

Result<void> http_init();
// Sends one request to one address (a redirect is returned like any other answer) and reads the
// body whole, unless nobody will use it.
Result<http::Response> http_perform(const http::ClientOptions& options, const http::Hop& hop,
                                    const http::ProgressCallback& progress);
Result<void> verify_minisign(const updater::MinisignPublicKey& key, const updater::MinisignSignature& signature,
                             std::span<const unsigned char> data);
Result<void> unpack_tar_gz(std::span<const unsigned char> package, const std::filesystem::path& folder);

// The table of the functions above.
const NetApi& table();

}  // namespace halvix::net::native
