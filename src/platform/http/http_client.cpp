// The client's front: each request goes to the libcurl transport through NetApi.
#include "platform/http/http_client.h"

#include "platform/net_module/net_api.h"

namespace halvix::http {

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
  return (*api)->http_send(options_, request, progress);
}

Result<Response> Client::get(std::string url, std::vector<Header> headers) const {
  return send(Request{"GET", std::move(url), std::move(headers)});
}

}  // namespace halvix::http
