// Url's component accessors, query replacement, and the host and query read-outs.
#include "platform/url/url.h"

#include "platform/url/percent_encoding.h"

namespace halvix::url {

std::string_view Url::scheme() const { return std::string_view(href_).substr(0, scheme_end_); }

std::optional<std::string_view> Url::host() const {
  if (!has_host_) return std::nullopt;
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::optional<std::uint16_t> Url::port() const { return port_; }

std::string_view Url::username() const {
  if (!has_host_) return {};
  // scheme_end_ is the ':', so adding 3 skips "://" to reach the username.
  const std::uint32_t start = scheme_end_ + 3;
  return std::string_view(href_).substr(start, username_end_ - start);
}

std::string_view Url::password() const {
  if (!has_host_ || username_end_ >= host_start_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::string_view Url::pathname() const {
  return std::string_view(href_).substr(pathname_start_, search_start_ - pathname_start_);
}

std::optional<std::string_view> Url::query() const {
  if (!has_query_) return std::nullopt;
  // The leading '?' is skipped, and the query ends at hash_start_, which is href_.size() when
  // there is no fragment.
  return std::string_view(href_).substr(search_start_ + 1, hash_start_ - search_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const {
  if (!has_fragment_) return std::nullopt;
  return std::string_view(href_).substr(hash_start_ + 1);
}

bool Url::has_opaque_path() const { return opaque_path_; }
bool Url::is_special() const { return special_; }

void Url::set_query(std::optional<std::string_view> encoded_query) {
  // The fragment (with its '#', or empty) is copied before the resize below discards it.
  const std::string fragment_text = href_.substr(hash_start_);
  // Truncating at search_start_ drops the old query; every offset before it stays valid.
  href_.resize(search_start_);
  has_query_ = encoded_query.has_value();
  if (encoded_query) {
    href_.push_back('?');
    // The query state's encoding: a no-op for text that is already encoded.
    detail::append_percent_encoded(href_, *encoded_query, special_ ? detail::kSpecialQuerySet : detail::kQuerySet);
  }
  // The query length may have changed, so hash_start_ is recomputed; with no fragment it still
  // equals href_.size().
  hash_start_ = static_cast<std::uint32_t>(href_.size());
  href_.append(fragment_text);
}

std::optional<std::string> url_host(const Url& url) {
  const auto host = url.host();
  // The result is an owned copy: no host gives nullopt, and an empty host gives an empty string.
  if (!host) return std::nullopt;
  return std::string(*host);
}

std::optional<std::string> url_query(const Url& url) {
  const auto query = url.query();
  if (!query) return std::nullopt;
  return std::string(*query);
}

}  // namespace halvix::url
