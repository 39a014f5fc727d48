// The updater builder, the feed request loop and the verified download.
#include "platform/updater/updater.h"

#include <array>

#include "platform/updater/feed.h"
#include "platform/updater/minisign.h"

#ifndef HALVIX_VERSION
// Builds that define no version send the user agent "halvix-updater/0".
#define HALVIX_VERSION "0"
#endif

namespace halvix::updater {
namespace {

constexpr std::string_view kUserAgent = "halvix-updater/" HALVIX_VERSION;

bool is_success(int status) { return status >= 200 && status <= 299; }

// Only a successful answer's body is read: the cap applies to it alone, and any other answer is
// judged by its status.
http::ClientOptions client_options(http::ClientOptions options, std::size_t max_body_bytes) {
  // A user agent set by the caller is kept; only an empty one gets the default.
  if (options.user_agent.empty()) options.user_agent = std::string(kUserAgent);
  options.max_body_bytes = max_body_bytes;
  options.body_wanted = is_success;
  return options;
}

// A default Accept comes first, and only when the extra headers have none. For example, extra
// {X-Token} gives Accept then X-Token.
std::vector<http::Header> request_headers(const std::vector<http::Header>& extra, std::string_view accept) {
  std::vector<http::Header> headers;
  if (!http::has_header(extra, "Accept")) headers.push_back({"Accept", std::string(accept)});
  headers.insert(headers.end(), extra.begin(), extra.end());
  return headers;
}

}  // namespace

Result<UpdaterBuilder> configure_updater(const nlohmann::json& settings, Semver current_version,
                                         std::filesystem::path executable_path) {
  // Missing keys keep the builder's defaults. Endpoint schemes are not checked here; build_updater
  // and set_update_endpoints check them.
  if (!settings.is_object()) return make_error("invalid type: expected the updater settings object");
  UpdaterBuilder builder;
  builder.current_version = std::move(current_version);
  builder.executable_path = std::move(executable_path);
  // A null `endpoints` counts as absent. The first entry that is not a string or fails to parse as
  // a URL fails the whole configuration.
  if (auto it = settings.find("endpoints"); it != settings.end() && !it->is_null()) {
    if (!it->is_array()) return make_error("invalid type: expected a sequence for `endpoints`");
    for (const auto& entry : *it) {
      if (!entry.is_string()) return make_error("invalid type: expected a string in `endpoints`");
      auto address = url::parse_url(entry.get<std::string>());
      if (!address) return address.error();
      builder.endpoints.push_back(std::move(*address));
    }
  }
  // A `pubkey` or `allowDowngrades` of the wrong type is ignored without an error.
  if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) builder.pubkey = it->get<std::string>();
  if (auto it = settings.find("allowDowngrades"); it != settings.end() && it->is_boolean())
    builder.allow_downgrades = it->get<bool>();
  return builder;
}

// Every endpoint is checked before the list is assigned, so a failure leaves the builder
// unchanged.
Result<void> set_update_endpoints(UpdaterBuilder& builder, std::vector<url::Url> endpoints) {
  for (const auto& endpoint : endpoints)
    if (endpoint.scheme() != "https") return make_error(std::string(kInsecureEndpoint));
  builder.endpoints = std::move(endpoints);
  return ok();
}

Result<Updater> build_updater(UpdaterBuilder builder) {
  // An empty list is reported before any scheme check.
  if (builder.endpoints.empty()) return make_error(std::string(kNoEndpoints));
  for (const auto& endpoint : builder.endpoints)
    if (endpoint.scheme() != "https") return make_error(std::string(kInsecureEndpoint));
  auto bundle = bundle_path_for_executable(builder.executable_path);
  if (!bundle) return bundle.error();
  // The bundle found from the executable becomes extract_path. The initializer order must follow
  // the field order of Updater.
  return Updater{std::move(builder.endpoints), std::move(builder.pubkey), builder.allow_downgrades,
                 std::move(builder.headers), std::move(builder.current_version), std::move(*bundle),
                 std::move(builder.executable_path), std::move(builder.http)};
}

Result<std::optional<AvailableUpdate>> check_for_update(const Updater& updater) {
  const std::string current = updater.current_version.to_string();
  const FeedPlaceholders placeholders{current, kTarget, kArch, kBundleType};
  const auto headers = request_headers(updater.headers, "application/json");
  std::optional<Error> last_error;
  std::optional<RemoteRelease> release;
  // Endpoints are tried in order. A transport or parse failure is recorded and the next endpoint
  // tried. A non-2xx answer other than 204 is skipped without being recorded. A failed address
  // expansion or client creation ends the whole check.
  for (const auto& endpoint : updater.endpoints) {
    auto address = expand_feed_address(endpoint, placeholders);
    if (!address) return address.error();
    auto client = http::Client::create(client_options(updater.http, kMaxFeedBytes));
    if (!client) return client.error();
    auto response = client->get(*address, headers);
    if (!response) {
      last_error = response.error();
      continue;
    }
    // A 204 from any endpoint means no update and ends the check, without trying later endpoints.
    if (response->status == 204) return std::optional<AvailableUpdate>();
    if (!is_success(response->status)) continue;
    auto parsed = parse_release(response->body);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    release = std::move(*parsed);
    last_error.reset();
    break;
  }
  // If no endpoint gives a release, the check returns the last recorded error. For example, a
  // transport error on the first endpoint and a 404 on the second returns the transport error; all
  // 404s return kNoReleaseJson.
  if (!release) return last_error ? *last_error : make_error(std::string(kNoReleaseJson));
  // An offered version that should_update rejects is answered as no update, not as an error.
  if (!should_update(updater.current_version, release->version, updater.allow_downgrades))
    return std::optional<AvailableUpdate>();

  // On an x86_64 build the keys are "linux-x86_64-app" then "linux-x86_64", the more specific one
  // first.
  const std::string app_key = std::string(kTarget) + "-" + std::string(kArch) + "-" + std::string(kBundleType);
  const std::string plain_key = std::string(kTarget) + "-" + std::string(kArch);
  const std::array<std::string_view, 2> keys = {app_key, plain_key};
  auto entry = choose_platform(*release, keys);
  if (!entry) return entry.error();
  // target is the first key present in the feed's platforms map; it stays "" when the feed has
  // none.
  std::string target;
  if (release->platforms)
    for (auto key : keys)
      if (release->platforms->contains(key)) {
        target = std::string(key);
        break;
      }

  // The initializer order must follow the field order of AvailableUpdate. version holds the
  // canonical text of the parsed feed version.
  AvailableUpdate update{release->version.to_string(),
                         current,
                         std::move(entry->url),
                         std::move(entry->signature),
                         std::move(release->notes),
                         std::move(release->pub_date),
                         std::move(target),
                         std::move(release->raw),
                         updater.pubkey,
                         updater.extract_path,
                         updater.executable_path,
                         updater.headers,
                         updater.http,
                         updater.allow_downgrades};
  return std::optional<AvailableUpdate>(std::move(update));
}

Result<std::string> download_update(const AvailableUpdate& update, const ChunkCallback& on_chunk,
                                    const FinishCallback& on_finish) {
  auto client = http::Client::create(client_options(update.http, kMaxPackageBytes));
  if (!client) return client.error();
  http::Request request{"GET", update.download_url, request_headers(update.headers, "application/octet-stream")};
  // seen holds the bytes already reported, so cumulative progress becomes chunk lengths. For
  // example, received 100 then 250 reports chunks of 100 and 150.
  std::size_t seen = 0;
  http::ProgressCallback progress;
  if (on_chunk)
    progress = [&](std::size_t received, std::optional<std::size_t> total) {
      on_chunk(received - seen, total);
      seen = received;
    };
  auto response = client->send(request, progress);
  if (!response) return response.error();
  // Produces texts such as "`Download request failed with status: 404 Not Found`", with "<unknown
  // status code>" when no reason phrase is known.
  if (!is_success(response->status)) {
    std::string_view reason = http::reason_phrase(response->status);
    return make_error("`Download request failed with status: " + std::to_string(response->status) + " " +
                      std::string(reason.empty() ? "<unknown status code>" : reason) + "`");
  }
  // on_finish runs once the download succeeds, before the signature check, so it fires even when
  // verification then fails.
  if (on_finish) on_finish();
  // The signature must cover the body and carry the version the feed announced.
  if (auto verified = verify_update_signature(as_bytes(response->body), update.signature, update.pubkey, update.version);
      !verified)
    return verified.error();
  return std::move(response->body);
}

}  // namespace halvix::updater
