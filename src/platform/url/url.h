// Addresses: a WHATWG URL Standard parser and serializer, and the query tools the shell uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace halvix::url {

// A parsed URL. Every accessor returns the standard's serialisation of that component.
class Url {
 public:
  // The full serialisation (the standard's href).
  const std::string& href() const { return href_; }
  // Scheme without ":" (lower case).
  std::string_view scheme() const;
  // Serialized host (lower case, punycode, bracketed IPv6); nullopt when the URL has no host.
  // An empty host (e.g. "file:///x") is present and empty.
  std::optional<std::string_view> host() const;
  std::optional<std::uint16_t> port() const;  // nullopt for none or the scheme's default
  std::string_view username() const;
  std::string_view password() const;
  std::string_view pathname() const;             // the standard's pathname getter
  std::optional<std::string_view> query() const;     // without "?", nullopt when null
  std::optional<std::string_view> fragment() const;  // without "#", nullopt when null
  bool has_opaque_path() const;
  bool is_special() const;

  // Replaces the query (nullopt clears it, including the "?"); path and fragment stay.
  void set_query(std::optional<std::string_view> encoded_query);

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend class Parser;
  std::string href_;
  // Component offsets into href_, as the parser records them. Without a host every offset up to
  // pathname_start_ is just past the ':'; with one, the username starts at scheme_end_ + 3.
  std::uint32_t scheme_end_ = 0;      // index of ':'
  std::uint32_t username_end_ = 0;    // a ':' here (before host_start_) starts the password
  std::uint32_t host_start_ = 0;
  std::uint32_t host_end_ = 0;
  std::uint32_t port_end_ = 0;        // end of "//userinfo@host:port"
  std::uint32_t pathname_start_ = 0;  // after the "/." that guards a hostless "//" path
  std::uint32_t search_start_ = 0;    // index of '?', or the end of the path without a query
  std::uint32_t hash_start_ = 0;      // index of '#', or href_.size() without a fragment
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool has_query_ = false;
  bool has_fragment_ = false;
  bool opaque_path_ = false;
  bool special_ = false;
};

// Parses input (optionally against base) by the basic URL parser. Errors carry a display text;
// a relative input without a base gives "relative URL without a base".
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// The standard's domain to ASCII (UTS #46 with the standard's flags, beStrict false), for host
// parsing and tests. Its cost grows linearly with the domain's length.
Result<std::string> domain_to_ascii(std::string_view domain);

std::optional<std::string> url_host(const Url& url);
std::optional<std::string> url_query(const Url& url);

// application/x-www-form-urlencoded.
struct QueryPair {
  std::string name;
  std::string value;
  friend bool operator==(const QueryPair&, const QueryPair&) = default;
};
std::vector<QueryPair> decode_query(std::string_view query);
std::string encode_query(const std::vector<QueryPair>& pairs);

// Query rewriting: start, clear, append pairs, finish. Path and fragment are left untouched.
class QueryRewriter {
 public:
  explicit QueryRewriter(Url& url);
  QueryRewriter& clear();
  QueryRewriter& append_pair(std::string_view name, std::string_view value);
  void finish();

 private:
  Url& url_;
  std::string query_;     // the query being built, starting as the URL's own (raw) text
  bool changed_ = false;  // untouched, finish() leaves the URL as it is
};
inline QueryRewriter rewrite_query(Url& url) { return QueryRewriter(url); }

}  // namespace halvix::url
