// The committed document of a web view.
#include "platform/core/page_document.h"

#include "platform/url/url.h"

namespace halvix::platform {
namespace {

bool same_origin(const std::string& a, const std::string& b) {
  auto x = url::parse_url(a);
  auto y = url::parse_url(b);
  // Opaque origins (no host: about:, data:) never equal one another.
  if (!x || !y || !x->host() || !y->host()) return false;
  return x->scheme() == y->scheme() && x->host() == y->host() && x->port() == y->port();
}

}  // namespace

void PageDocument::commit(std::string address) {
  address_ = std::move(address);
  ++generation_;
}

bool PageDocument::same_document(const std::string& address) {
  if (!committed() || address == address_ || !same_origin(address, address_)) return false;
  address_ = address;
  return true;
}

}  // namespace halvix::platform
