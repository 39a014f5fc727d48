// The client's front: follows redirects by our own parser and hands each hop to the libcurl transport
// through NetApi.
#include "platform/http/http_client.h"

#include "platform/net_module/net_api.h"

namespace halvix::http {
namespace {

unsigned port_of(const url::Url& address) {
  if (auto port = address.port()) return *port;
  return address.scheme() == "http" ? 80 : 443;  // only http and https are ever sent
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && port_of(a) == port_of(b);
}

}  // namespace

Result<Client> Client::create(ClientOptions options) {
  auto api = net::net_api();
  if (!api) return api.error();
  if (auto ready = (*api)->http_init(); !ready) return ready.error();
  return Client(std::move(options));
}

Result<Response> Client::send(const Request& request, const ProgressCallback& progress) const {
  // A client exists only after create() loaded the table; this only fetches it again.
  auto api = net::net_api();
  if (!api) return api.error();
  url::Url address = request.url;
  std::string method = request.method;
  std::vector<Header> headers = request.headers;
  for (long followed = 0;; ++followed) {
    const Hop hop{method, address.href(), std::string(address.host().value_or("")), port_of(address), &headers};
    auto response = (*api)->http_perform(options_, hop, progress);
    if (!response) return response;
    const auto location = response->header("Location");
    if (!is_redirect_status(response->status) || !location) return response;
    if (followed >= options_.max_redirects)
      return make_error("Number of redirects hit maximum amount: Maximum (" + std::to_string(options_.max_redirects) +
                        ") redirects followed");
    auto next = url::parse_url(*location, &address);
    if (!next) return make_error("invalid redirect address: " + next.error_text());
    if (options_.redirect_check)
      if (auto allowed = options_.redirect_check(*next); !allowed) return allowed.error();
    // As browsers do: 303 turns into GET, and so does a POST answered with 301 or 302.
    if (response->status == 303 ? method != "HEAD" : (response->status <= 302 && method == "POST")) method = "GET";
    // Credentials go only to the origin they were meant for.
    if (!same_origin(address, *next))
      std::erase_if(headers, [](const Header& h) { return iequals_ascii(h.name, "Authorization") || iequals_ascii(h.name, "Cookie"); });
    address = std::move(*next);
  }
}

Result<Response> Client::get(const url::Url& url, std::vector<Header> headers) const {
  return send(Request{"GET", url, std::move(headers)});
}

Result<Response> Client::get(std::string_view url, std::vector<Header> headers) const {
  auto address = url::parse_url(url);
  if (!address) return address.error();
  return get(*address, std::move(headers));
}

}  // namespace halvix::http
