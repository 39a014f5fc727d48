// The application updater: settings, feed check, verified download and install at exit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/result.h"
#include "platform/base/semver.h"
#include "platform/http/http_client.h"
#include "platform/url/url.h"

namespace halvix::updater {

// The platform this build installs packages for: the operating system and the processor the
// binary was compiled for, so a feed never hands it another system's package. The bundle keeps
// its "Contents/MacOS" layout.
inline constexpr std::string_view kTarget = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
#else
#error "update packages are made for x86_64 and aarch64 only"
#endif
inline constexpr std::string_view kBundleType = "app";

// The largest feed document and package the updater reads, far above any real release. The package
// is held in memory, and a new one may be downloading while another waits for the install: two
// packages at most, so that whatever a server sends, the service stays well under 256 MiB.
inline constexpr std::size_t kMaxFeedBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxPackageBytes = std::size_t{96} << 20;

inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoExtractPath = "Failed to determine updater package extract path.";
inline constexpr std::string_view kNoReleaseJson = "Could not fetch a valid release JSON from the remote";

struct UpdaterBuilder {
  std::vector<url::Url> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  bool allow_downgrades = false;
  std::vector<http::Header> headers;  // extra request headers (none configured)
  Semver current_version;
  std::filesystem::path executable_path;
  http::ClientOptions http;  // https only and verified; tests point it at their own CA
};

struct Updater {
  std::vector<url::Url> endpoints;
  std::string pubkey;
  bool allow_downgrades = false;
  std::vector<http::Header> headers;
  Semver current_version;
  std::filesystem::path extract_path;     // the running application's bundle
  std::filesystem::path executable_path;  // the running executable, inside that bundle
  http::ClientOptions http;
};

struct AvailableUpdate {
  std::string version;  // canonical text of the feed's version
  std::string current_version;
  url::Url download_url;
  std::string signature;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string target;  // the platform key whose entry was used ("" without `platforms`)
  std::string raw_json;  // the feed document's text
  // What the download and the install need.
  std::string pubkey;
  std::filesystem::path extract_path;
  std::filesystem::path executable_path;  // the new bundle must hold an executable at this place
  std::vector<http::Header> headers;
  http::ClientOptions http;
  // Whether the install may put this version over a newer one, as the check was allowed to offer it.
  bool allow_downgrades = false;
};

// Reads the updater settings (`endpoints`, `pubkey`, `allowDowngrades`; other keys keep their
// defaults). The current version and the running executable's path complete the builder.
Result<UpdaterBuilder> configure_updater(const nlohmann::json& settings, Semver current_version,
                                         std::filesystem::path executable_path);
// Replaces the endpoint list; every address must be https.
Result<void> set_update_endpoints(UpdaterBuilder& builder, std::vector<url::Url> endpoints);
Result<Updater> build_updater(UpdaterBuilder builder);
// No update, a newer version, or an error (the feed request loop and the feed document).
Result<std::optional<AvailableUpdate>> check_for_update(const Updater& updater);

using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::size_t> content_length)>;
using FinishCallback = std::function<void()>;
// Downloads the package and checks its signature; only checked bytes are returned.
Result<std::string> download_update(const AvailableUpdate& update, const ChunkCallback& on_chunk = {},
                                    const FinishCallback& on_finish = {});

// The minisign check plus the signed-version check of the trusted comment.
Result<void> verify_update_signature(std::span<const unsigned char> package, std::string_view signature_base64,
                                     std::string_view pubkey_base64, std::string_view version);

// The bundle that holds the executable's "Contents/MacOS" folder.
Result<std::filesystem::path> bundle_path_for_executable(const std::filesystem::path& executable);

inline const std::string& update_error_text(const Error& error) { return error.text; }

inline std::span<const unsigned char> as_bytes(std::string_view bytes) {
  return {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()};
}

}  // namespace halvix::updater
