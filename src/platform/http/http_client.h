// A small blocking HTTP client over libcurl: https only by default, certificates and host names verified.
// The libcurl side sits in the network module (see net_api.h), loaded when the first client is made.
// Addresses are ours: the library is handed our parser's serialization of each one, redirects
// included, so that what a caller checked is what is fetched.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/url/url.h"

namespace halvix::http {

struct Header {
  std::string name;
  std::string value;
};

// A response body larger than this fails unless the caller sets its own cap.
inline constexpr std::size_t kDefaultMaxBodyBytes = std::size_t{64} << 20;

struct ClientOptions {
  // Plain http is refused unless a caller (tests, an explicit insecure setting) allows it.
  bool allow_plain_http = false;
  // A CA bundle that replaces the system's store (tests' own CA); never read from the environment.
  std::optional<std::filesystem::path> ca_file_override;
  std::optional<std::chrono::milliseconds> timeout;  // the whole request; none: no time limit
  // Reaching the server (name lookup, TCP and TLS) may take this long.
  std::chrono::milliseconds connect_timeout{30000};
  // A transfer that receives nothing for this long fails; one that keeps moving, however slowly,
  // is never cut. Counted in whole seconds or more by the library's progress calls.
  std::chrono::milliseconds stall_timeout{60000};
  // A body (or a Content-Length) larger than this fails; at most this much is ever reserved.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // Whether the body of a final response with this status is read. One that is not is neither
  // held, reported nor held against the cap: the response ends after its headers, with an empty
  // body. None: every body is read. A redirect that is followed never has its body read.
  std::function<bool(int status)> body_wanted;
  std::string user_agent;
  long max_redirects = 10;
  // Asked before each redirect is followed, with the address it leads to (the Location header
  // parsed against the address that sent it); an error ends the request with that error. None:
  // every redirect within max_redirects is followed.
  std::function<Result<void>(const url::Url& url)> redirect_check;
};

struct Request {
  std::string method = "GET";
  url::Url url;
  std::vector<Header> headers;
};

// One request to one address, as the transport sends it: the address's serialization by our parser,
// and the host and port that parser read, which the library's own reading must match.
struct Hop {
  std::string method;
  std::string url;
  std::string host;
  unsigned port = 0;
  const std::vector<Header>* headers = nullptr;
};

// The statuses whose Location is followed.
inline bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ASCII case-insensitive equality, as header names compare.
inline bool iequals_ascii(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

struct Response {
  int status = 0;
  std::string url;              // the address that answered, after any redirects
  std::vector<Header> headers;  // of the final response, in arrival order
  std::string body;             // read whole; reserved from Content-Length when the server sends it

  // The first header with that name (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const {
    for (const auto& h : headers)
      if (iequals_ascii(h.name, name)) return std::string_view(h.value);
    return std::nullopt;
  }
};

// Called as the body of the final response arrives: bytes so far (never fewer than at the last
// call) and the announced length (if any).
using ProgressCallback = std::function<void(std::size_t received, std::optional<std::size_t> total)>;

class Client {
 public:
  // Fails only when the client cannot be set up: the network module cannot be loaded (its file and
  // the loader's text) or the library cannot start (the library's text).
  static Result<Client> create(ClientOptions options);

  // Sends the request, follows redirects and reads the body whole. Errors are transport failures
  // (no connection, TLS, refused scheme, a stalled transfer, a body over the cap and the like),
  // with the library's text or this client's; any HTTP status is a response.
  Result<Response> send(const Request& request, const ProgressCallback& progress = {}) const;
  Result<Response> get(const url::Url& url, std::vector<Header> headers = {}) const;
  // Parses the text first; a text that does not parse fails with the parser's error.
  Result<Response> get(std::string_view url, std::vector<Header> headers = {}) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

// The standard reason phrase of a status code ("Not Found" for 404), or empty when it has none.
std::string_view reason_phrase(int status);

// True when the headers already hold one with that name (ASCII case-insensitive).
inline bool has_header(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const Header& h) { return iequals_ascii(h.name, name); });
}

}  // namespace halvix::http
