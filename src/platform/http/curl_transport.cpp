// The libcurl transport: one easy handle per hop (the client follows redirects), the body read whole
// into one buffer that never grows past the cap, or not read at all when nobody will use it.
#include "platform/net_module/native.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>

namespace halvix::http {
namespace {

using Clock = std::chrono::steady_clock;

// The most address space a body of unknown length is given before it arrives.
constexpr std::size_t kReservedUpFront = std::size_t{1} << 30;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " seconds";
  return std::to_string(d.count()) + " milliseconds";
}

struct Transfer {
  CURL* curl = nullptr;
  Response* response = nullptr;
  const ProgressCallback* progress = nullptr;
  const std::function<bool(int)>* body_wanted = nullptr;
  std::size_t cap = 0;
  std::chrono::milliseconds stall_timeout{};
  Clock::time_point last_activity = Clock::now();
  bool body_started = false;
  bool body_skipped = false;  // ended after the headers: the body is not read
  bool out_of_memory = false;
  bool too_large = false;
  bool stalled = false;
  std::optional<std::size_t> total;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  std::string_view line(data, n);
  try {
    if (line.starts_with("HTTP/")) {
      t->response->headers.clear();  // a new response (after a 100 Continue)
      return n;
    }
    if (line == "\r\n" || line == "\n") {
      // The headers are complete. A redirect's body is never used (the client follows it), nor is
      // one the caller does not want: stop before reading it.
      long status = 0;
      curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200) return n;  // an interim response; the final one follows
      const bool followed = is_redirect_status(static_cast<int>(status)) && t->response->header("Location");
      if (followed || (*t->body_wanted && !(*t->body_wanted)(static_cast<int>(status)))) {
        t->body_skipped = true;
        return 0;
      }
      return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    t->response->headers.push_back(Header{std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1)))});
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_activity = Clock::now();
  std::string& body = t->response->body;
  try {
    if (!t->body_started) {
      t->body_started = true;
      curl_off_t length = -1;
      if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
        if (static_cast<std::uint64_t>(length) > t->cap) {
          t->too_large = true;
          return 0;
        }
        t->total = static_cast<std::size_t>(length);
        body.reserve(static_cast<std::size_t>(length));
      } else {
        // Of unknown length: room for the cap at once. Only the pages written become resident, and
        // the buffer never moves, so a large body is never held twice while it is copied.
        body.reserve(std::min(t->cap, kReservedUpFront));
      }
    }
    if (n > t->cap - body.size()) {
      t->too_large = true;
      return 0;
    }
    // Past what was reserved (a cap above kReservedUpFront): grows by doubling, never past the cap.
    if (body.size() + n > body.capacity())
      body.reserve(std::min(t->cap, std::max(body.size() + n, body.capacity() * 2)));
    body.append(data, n);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
  if (t->progress && *t->progress) (*t->progress)(body.size(), t->total);
  return n;
}

// Called about once a second even while nothing arrives: ends a transfer that went quiet.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (Clock::now() - t->last_activity < t->stall_timeout) return 0;
  t->stalled = true;
  return 1;
}

struct EasyHandle {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (curl) curl_easy_cleanup(curl);
  }
};

using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

std::string url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

// The library's reading of the hop's address, which must name the host and port that our parser
// read: the handle that was checked is the one the transfer uses.
Result<UrlHandle> checked_address(const Hop& hop, bool allow_plain_http) {
  UrlHandle u(curl_url(), &curl_url_cleanup);
  if (!u) return make_error("out of memory");
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, hop.url.c_str(), 0); rc != CURLUE_OK)
    return make_error(std::string(curl_url_strerror(rc)) + ": " + hop.url);
  const std::string scheme = url_part(u.get(), CURLUPART_SCHEME);
  if (scheme != "https" && !(allow_plain_http && scheme == "http")) return u;  // the transfer refuses it
  if (url_part(u.get(), CURLUPART_HOST) != hop.host ||
      url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) != std::to_string(hop.port))
    return make_error("the address " + hop.url + " does not name host " + hop.host + " port " +
                      std::to_string(hop.port) + " to the HTTP library");
  return u;
}

// One request to one address; a redirect answer is returned like any other.
Result<Response> perform(const ClientOptions& options, const Hop& hop, const ProgressCallback& progress) {
  auto address = checked_address(hop, options.allow_plain_http);
  if (!address) return address.error();
  EasyHandle easy;
  if (!easy.curl) return make_error("failed to set up the HTTP client");
  CURL* c = easy.curl;
  Response response;
  Transfer transfer;
  transfer.curl = c;
  transfer.response = &response;
  transfer.progress = &progress;
  transfer.body_wanted = &options.body_wanted;
  transfer.cap = options.max_body_bytes;
  transfer.stall_timeout = options.stall_timeout;
  char error_buffer[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(c, CURLOPT_CURLU, address->get());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.ca_file_override) {
    // Replaces the store: the library's default CA folder would otherwise still be trusted.
    curl_easy_setopt(c, CURLOPT_CAINFO, options.ca_file_override->c_str());
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (options.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // A peer that vanished (a suspended laptop, a dropped route) shows as a dead connection.
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  if (!options.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name lookups
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (hop.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (hop.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }
  for (const auto& h : *hop.headers) {
    std::string line = h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(easy.headers, line.c_str());
    if (!next) return make_error("out of memory");
    easy.headers = next;
  }
  if (easy.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, easy.headers);

  transfer.last_activity = Clock::now();
  CURLcode rc = curl_easy_perform(c);
  if (transfer.out_of_memory) return make_error("out of memory while reading the response");
  if (transfer.too_large)
    return make_error("the response body is larger than the limit of " + std::to_string(options.max_body_bytes) +
                      " bytes");
  if (transfer.stalled) return make_error("the transfer stalled: nothing received for " + duration_text(options.stall_timeout));
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && transfer.body_skipped)) {
    std::string text = curl_easy_strerror(rc);
    if (error_buffer[0] != '\0') text += std::string(": ") + error_buffer;
    return make_error(std::move(text));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.url = hop.url;
  return response;
}

}  // namespace
}  // namespace halvix::http

namespace halvix::net::native {

using http::ClientOptions;
using http::Hop;
using http::ProgressCallback;
using http::Response;

Result<void> http_init() {
  static std::once_flag once;
  static CURLcode init_result = CURLE_OK;
  std::call_once(once, [] { init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (init_result != CURLE_OK) return make_error(curl_easy_strerror(init_result));
  return ok();
}

Result<Response> http_perform(const ClientOptions& options, const Hop& hop, const ProgressCallback& progress) {
  return http::perform(options, hop, progress);
}

}  // namespace halvix::net::native
