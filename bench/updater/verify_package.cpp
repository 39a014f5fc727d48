// Verifies a package as the updater does, for side-by-side runs with `minisign -V`:
//   verify_package verify FILE SIGFILE PUBFILE          (file read into memory, then checked)
//   verify_package download URL SIGFILE PUBFILE CAFILE  (downloaded whole, then checked)
//   verify_package fetch URL CAFILE CAP                 (downloaded with a size cap, not checked)
//   verify_package service PUB64FILE CAFILE FEED...     (update passes, one per feed, as the service runs them;
//                                                        PUB64FILE holds the base64 of the public-key file)
// Prints the seconds spent (or the error) and the peak resident size.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/http/http_client.h"
#include "platform/updater/minisign.h"
#include "platform/updater/updater.h"

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the file into one buffer sized up front, as the HTTP client does from Content-Length.
std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One request with the updater's client settings and the given cap: shows what a misbehaving
// server costs in memory before the request fails.
int fetch(const char* url, const char* ca_file, const char* cap) {
  halvix::http::ClientOptions options;
  options.ca_file_override = ca_file;
  options.max_body_bytes = std::stoull(cap);
  auto client = halvix::http::Client::create(options);
  if (!client) return 1;
  auto response = client->get(url);
  std::printf("fetch %s: %s, peak RSS %ld KiB\n", url,
              response ? ("status " + std::to_string(response->status) + ", " + std::to_string(response->body.size()) +
                          " bytes")
                             .c_str()
                       : response.error_text().c_str(),
              peak_rss_kib());
  return 0;
}

// The update service's passes, one per feed address: check, download and verify, the last verified
// package held as the pending one (a new one replaces it), as the update thread keeps it. Shows the
// service's peak memory when a server sends a package as large as it can while one is pending.
int service(const char* pubkey_base64_file, const char* ca_file, int feeds, char** feed) {
  std::string pending;
  for (int i = 0; i < feeds; ++i) {
    nlohmann::json settings = {{"endpoints", {feed[i]}}, {"pubkey", slurp(pubkey_base64_file)}};
    auto builder = halvix::updater::configure_updater(settings, *halvix::parse_semver("1.0.0"),
                                                      "/opt/Halvix.app/Contents/MacOS/halvix");
    if (!builder) return 1;
    builder->http.ca_file_override = ca_file;
    auto updater = halvix::updater::build_updater(std::move(*builder));
    if (!updater) return 1;
    auto found = halvix::updater::check_for_update(*updater);
    std::string outcome;
    if (!found) {
      outcome = found.error_text();
    } else if (!*found) {
      outcome = "no update";
    } else {
      auto bytes = halvix::updater::download_update(**found);
      outcome = bytes ? "pending " + (*found)->version + ", " + std::to_string(bytes->size()) + " bytes" : bytes.error_text();
      if (bytes) pending = std::move(*bytes);
    }
    std::printf("pass %s: %s, peak RSS %ld KiB\n", feed[i], outcome.c_str(), peak_rss_kib());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using clock = std::chrono::steady_clock;
  if (argc == 5 && std::string(argv[1]) == "fetch") return fetch(argv[2], argv[3], argv[4]);
  if (argc >= 5 && std::string(argv[1]) == "service") return service(argv[2], argv[3], argc - 4, argv + 4);
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s verify FILE SIG PUB | download URL SIG PUB CAFILE\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string signature = slurp(argv[3]);
  const std::string pubkey = slurp(argv[4]);
  auto key = halvix::updater::parse_public_key_file(pubkey);
  auto sig = halvix::updater::parse_signature_file(signature);
  if (!key || !sig) {
    std::fprintf(stderr, "bad key or signature\n");
    return 1;
  }
  const auto start = clock::now();
  std::string bytes;
  if (mode == "verify") {
    bytes = read_whole(argv[2]);
  } else if (mode == "download" && argc >= 6) {
    halvix::http::ClientOptions options;
    options.ca_file_override = argv[5];
    options.max_body_bytes = halvix::updater::kMaxPackageBytes;
    auto client = halvix::http::Client::create(options);
    if (!client) return 1;
    auto response = client->get(argv[2], {{"Accept", "application/octet-stream"}});
    if (!response || response->status != 200) {
      std::fprintf(stderr, "download failed: %s\n", response ? "status" : response.error_text().c_str());
      return 1;
    }
    bytes = std::move(response->body);
  } else {
    return 2;
  }
  const auto loaded = clock::now();
  auto verified = halvix::updater::verify_minisign(*key, *sig, halvix::updater::as_bytes(bytes));
  const auto done = clock::now();
  const auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
  std::printf("%s %s: load %.3f s, verify %.3f s, total %.3f s, package %zu bytes, peak RSS %ld KiB\n", mode.c_str(),
              verified ? "ok" : verified.error_text().c_str(), seconds(loaded - start), seconds(done - loaded),
              seconds(done - start), bytes.size(), peak_rss_kib());
  return verified ? 0 : 1;
}
