// A small blocking HTTP client over libcurl: https only by default, certificates and host names verified.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace halvix::http {

struct Header {
  std::string name;
  std::string value;
};

struct ClientOptions {
  // Plain http is refused unless a caller (tests, an explicit insecure setting) allows it.
  bool allow_plain_http = false;
  // A CA bundle that replaces the system's store (tests' own CA); never read from the environment.
  std::optional<std::filesystem::path> ca_file_override;
  std::optional<std::chrono::milliseconds> timeout;  // none: no time limit
  std::string user_agent;
  long max_redirects = 10;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final response, in arrival order
  std::string body;             // read whole; reserved from Content-Length when the server sends it

  // The first header with that name (ASCII case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Called as the body arrives: bytes so far and the announced length (if any).
using ProgressCallback = std::function<void(std::size_t received, std::optional<std::size_t> total)>;

class Client {
 public:
  // Fails only when the client cannot be set up (the library's text).
  static Result<Client> create(ClientOptions options);

  // Sends the request and reads the body whole. Errors are transport failures (no connection, TLS,
  // refused scheme and the like), with the library's text; any HTTP status is a response.
  Result<Response> send(const Request& request, const ProgressCallback& progress = {}) const;
  Result<Response> get(std::string url, std::vector<Header> headers = {}) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

// The standard reason phrase of a status code ("Not Found" for 404), or empty when it has none.
std::string_view reason_phrase(int status);

// True when the headers already hold one with that name (ASCII case-insensitive).
bool has_header(const std::vector<Header>& headers, std::string_view name);

}  // namespace halvix::http
