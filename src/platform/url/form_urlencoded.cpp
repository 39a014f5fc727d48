// The application/x-www-form-urlencoded parser and serializer, and query rewriting built on them.
#include "platform/url/percent_encoding.h"
#include "platform/url/url.h"

namespace halvix::url {
namespace {

// '+' becomes a space before percent-decoding, so "a+b%2B" decodes to "a b+". Invalid UTF-8 is
// then repaired through append_utf8_sanitized.
std::string decode_component(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space) {
    if (c == '+') c = ' ';
  }
  const std::string bytes = detail::percent_decode(plus_as_space);
  std::string out;
  out.reserve(bytes.size());
  detail::append_utf8_sanitized(out, bytes);
  return out;
}

// Spaces are checked first and become '+'. Bytes in kFormSet are percent-encoded, and every other
// byte is copied as it is.
void append_form_encoded(std::string& out, std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == ' ') {
      out.push_back('+');
    } else if (detail::kFormSet.contains(b)) {
      detail::append_percent_encoded_byte(out, b);
    } else {
      out.push_back(c);
    }
  }
}

void append_pair_text(std::string& out, std::string_view name, std::string_view value) {
  // '&' is added only after earlier text, so appending to an existing query continues it.
  if (!out.empty()) out.push_back('&');
  append_form_encoded(out, name);
  out.push_back('=');
  append_form_encoded(out, value);
}

}  // namespace

// Empty pieces are skipped, so "a=1&&b=2" gives two pairs. "a" gives name "a" with an empty value,
// and "=x" gives an empty name.
std::vector<QueryPair> decode_query(std::string_view query) {
  std::vector<QueryPair> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // When no '&' is left, the whole remainder is consumed and the loop ends.
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.push_back({decode_component(name), decode_component(value)});
  }
  return pairs;
}

// Names and values are taken as UTF-8; each byte outside the kept set is escaped on its own.
std::string encode_query(const std::vector<QueryPair>& pairs) {
  std::string out;
  for (const auto& pair : pairs) append_pair_text(out, pair.name, pair.value);
  return out;
}

// Starts from the URL's current query; an absent query is treated as an empty one.
QueryRewriter::QueryRewriter(Url& url) : url_(url) { query_ = url.query().value_or(std::string_view()); }

QueryRewriter& QueryRewriter::clear() {
  query_.clear();
  changed_ = true;
  return *this;
}

QueryRewriter& QueryRewriter::append_pair(std::string_view name, std::string_view value) {
  // New pairs are added after the existing text, which is not decoded or re-encoded.
  append_pair_text(query_, name, value);
  changed_ = true;
  return *this;
}

void QueryRewriter::finish() {
  // A rewriter with no calls leaves the URL untouched, even a URL whose query is empty.
  if (!changed_) return;
  // As with URLSearchParams, an empty list leaves no "?" behind.
  if (query_.empty()) {
    url_.set_query(std::nullopt);
  } else {
    url_.set_query(query_);
  }
}

}  // namespace halvix::url
