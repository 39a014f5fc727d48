// The basic URL parser: builds the href in one string and records where each component lies.
#include <cstring>

#include "platform/url/host.h"
#include "platform/url/percent_encoding.h"
#include "platform/url/url.h"

namespace halvix::url {
namespace {

using detail::append_percent_encoded;

// Equal to std::string::npos, so find results on both in_ and out_ compare against it.
constexpr std::size_t kEnd = std::string_view::npos;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// ASCII only; bytes of UTF-8 sequences pass through unchanged.
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only a is lowered, so b must already be lower case, as every literal passed below is.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != b[i]) return false;
  }
  return true;
}

// Tested on the already percent-encoded segment, so "%2E" and "%2e" both count as a dot.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// "|" is accepted here and turned into ":" where a drive letter is normalised.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The special schemes and their default ports (-1: none).
struct SchemeInfo {
  bool special = false;
  bool file = false;
  int default_port = -1;
};

// Any other scheme is non-special with no default port.
SchemeInfo scheme_info(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return {true, false, 80};
      break;
    case 3:
      if (scheme == "wss") return {true, false, 443};
      if (scheme == "ftp") return {true, false, 21};
      break;
    case 4:
      if (scheme == "http") return {true, false, 80};
      if (scheme == "file") return {true, true, -1};
      break;
    case 5:
      if (scheme == "https") return {true, false, 443};
      break;
    default:
      break;
  }
  return {};
}

// Removes leading and trailing C0 controls and spaces, repairs ill-formed UTF-8, then removes
// every tab and newline; copies only when something has to change. Repairing first keeps the
// bytes on either side of a tab or newline from joining into one character.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // When detail::has_control_or_non_ascii reports nothing, the trimmed view is returned without
  // copying.
  if (!detail::has_control_or_non_ascii(input)) return input;
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
  for (char c : input) {
    has_tab_or_newline |= (c == '\t' || c == '\n' || c == '\r');
    has_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  }
  const bool repair = has_non_ascii && !detail::is_valid_utf8(input);
  // Other control characters stay in place; only a tab, a newline or a repair forces a copy.
  if (!has_tab_or_newline && !repair) return input;
  std::string repaired;
  if (repair) {
    detail::append_utf8_sanitized(repaired, input);
    // repaired is a separate local, so input can keep viewing it while storage is cleared and
    // refilled below.
    input = repaired;
  }
  if (!has_tab_or_newline) {
    storage = std::move(repaired);
    return storage;
  }
  storage.clear();
  storage.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') storage.push_back(c);
  }
  return storage;
}

}  // namespace

// in_ may view storage_, so one Parser serves one parse and is then dropped, as parse_url does.
class Parser {
 public:
  // storage_ is already constructed when the body runs, so clean_input can fill it and in_ can
  // point into it.
  Parser(std::string_view input, const Url* base) : base_(base) { in_ = clean_input(input, storage_); }

  Result<Url> run() {
    // out_ is url_.href_ itself, so each step appends straight into the final href; the extra room
    // covers additions such as "//" and a path slash.
    out_.reserve(in_.size() + 16);
    if (auto r = parse(); !r) return r.error();
    // finish runs only on success and fills the offsets that a missing query or fragment left
    // unset.
    finish();
    return std::move(url_);
  }

 private:
  // Past the end, at returns '\0', which matches none of the delimiters tested, so lookahead needs
  // no bounds checks.
  char at(std::size_t i) const { return i < in_.size() ? in_[i] : '\0'; }
  bool has(std::size_t i) const { return i < in_.size(); }
  // Reads url_.special_, so it only means something once begin_scheme or
  // copy_offsets_through_query has set it.
  bool is_slash(char c) const { return c == '/' || (url_.special_ && c == '\\'); }
  std::string_view base_scheme() const { return base_->scheme(); }
  bool base_is_file() const { return base_ != nullptr && base_->scheme() == "file"; }

  Result<void> parse() {
    std::size_t colon = kEnd;
    // Without a colon right after the scheme characters the whole input is relative, e.g. "a b:c"
    // has no scheme.
    if (!in_.empty() && is_alpha(in_[0])) {
      std::size_t i = 1;
      while (i < in_.size() &&
             (is_alpha(in_[i]) || is_digit(in_[i]) || in_[i] == '+' || in_[i] == '-' || in_[i] == '.')) {
        ++i;
      }
      if (i < in_.size() && in_[i] == ':') colon = i;
    }
    if (colon == kEnd) return no_scheme();

    for (std::size_t i = 0; i < colon; ++i) out_.push_back(to_lower(in_[i]));
    begin_scheme();
    std::size_t p = colon + 1;
    if (info_.file) return file(p);
    if (url_.special_) {
      // A special scheme equal to the base's without "//", as "http:x" against an http base,
      // resolves against the base; otherwise any run of slashes, even none, leads to the
      // authority.
      if (base_ != nullptr && base_scheme() == url_.scheme() && !(at(p) == '/' && at(p + 1) == '/')) {
        return relative(p);
      }
      while (is_slash(at(p))) ++p;
      return authority(p);
    }
    // For other schemes "//" starts an authority, one slash a path, anything else an opaque path.
    if (at(p) == '/') {
      if (at(p + 1) == '/') return authority(p + 2);
      no_authority();
      return path(p + 1);
    }
    no_authority();
    return opaque_path(p);
  }

  // Records the scheme written to out_ and what follows from it.
  void begin_scheme() {
    // scheme_end_ is the index of the ':' pushed below.
    url_.scheme_end_ = static_cast<std::uint32_t>(out_.size());
    info_ = scheme_info(std::string_view(out_).substr(0, out_.size()));
    url_.special_ = info_.special;
    out_.push_back(':');
  }

  Result<void> no_scheme() {
    if (base_ == nullptr) return Error{"relative URL without a base"};
    if (base_->opaque_path_) {
      if (at(0) != '#') return Error{"relative URL against a base with an opaque path"};
      // Everything of the base but its fragment, then the new fragment.
      const std::size_t keep = base_->has_fragment_ ? base_->hash_start_ : base_->href_.size();
      out_.assign(base_->href_, 0, keep);
      copy_offsets_through_query(*base_);
      url_.opaque_path_ = true;
      // The new fragment starts after its '#', at index 1.
      return fragment(1);
    }
    out_.append(base_scheme());
    begin_scheme();
    if (info_.file) return file(0);
    return relative(0);
  }

  void copy_offsets_through_query(const Url& b) {
    url_.scheme_end_ = b.scheme_end_;
    url_.username_end_ = b.username_end_;
    url_.host_start_ = b.host_start_;
    url_.host_end_ = b.host_end_;
    url_.port_end_ = b.port_end_;
    url_.pathname_start_ = b.pathname_start_;
    url_.search_start_ = b.search_start_;
    // hash_start_ points at the end of the copied text, where fragment will write.
    url_.hash_start_ = static_cast<std::uint32_t>(out_.size());
    url_.port_ = b.port_;
    url_.has_host_ = b.has_host_;
    url_.has_query_ = b.has_query_;
    url_.special_ = b.special_;
    // info_ is refreshed so file handling and the default port follow the base's scheme.
    info_ = scheme_info(b.scheme());
  }

  void no_authority() {
    const auto pos = static_cast<std::uint32_t>(out_.size());
    // All authority offsets collapse to one position, giving an empty username, host and port.
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ = pos;
    url_.pathname_start_ = pos;
  }

  // Copies the base's "//userinfo@host:port" (nothing when it has no host); the scheme texts match.
  void copy_base_authority() {
    if (base_->has_host_) {
      // Offsets are copied unchanged because the text before them, scheme and ':', has the same
      // length in both URLs.
      out_.append(base_->href_, base_->scheme_end_ + 1, base_->port_end_ - base_->scheme_end_ - 1);
      url_.username_end_ = base_->username_end_;
      url_.host_start_ = base_->host_start_;
      url_.host_end_ = base_->host_end_;
      url_.port_end_ = base_->port_end_;
      url_.port_ = base_->port_;
      url_.has_host_ = true;
    } else {
      no_authority();
    }
    url_.pathname_start_ = static_cast<std::uint32_t>(out_.size());
  }

  void copy_base_path() {
    // search_start_ marks where the base's path ends even without a query, because finish set it.
    out_.append(base_->href_, base_->pathname_start_, base_->search_start_ - base_->pathname_start_);
  }

  void copy_base_query() {
    if (base_->has_query_) {
      url_.search_start_ = static_cast<std::uint32_t>(out_.size());
      url_.has_query_ = true;
      // The copied text includes the '?'; without a fragment hash_start_ is the href's end, also
      // set by finish.
      out_.append(base_->href_, base_->search_start_, base_->hash_start_ - base_->search_start_);
    }
  }

  Result<void> relative(std::size_t p) {
    const char c = at(p);
    if (has(p) && is_slash(c)) {
      // For special URLs any mix of two or more slashes or backslashes starts a new authority; for
      // others only "//".
      if (url_.special_ && is_slash(at(p + 1))) {
        std::size_t q = p + 1;
        while (is_slash(at(q))) ++q;
        return authority(q);
      }
      if (at(p + 1) == '/') return authority(p + 2);
      copy_base_authority();
      return path(p + 1);
    }
    copy_base_authority();
    copy_base_path();
    if (!has(p)) {
      copy_base_query();
      return ok();
    }
    if (c == '?') return query(p + 1);
    if (c == '#') {
      copy_base_query();
      return fragment(p + 1);
    }
    shorten_path();
    return path_segments(p);
  }

  Result<void> authority(std::size_t p) {
    out_.append("//");
    std::size_t end = p;
    while (end < in_.size() && !is_slash(in_[end]) && in_[end] != '?' && in_[end] != '#') ++end;
    const std::string_view part = in_.substr(p, end - p);
    // The last '@' splits userinfo from host, so earlier ones belong to the userinfo.
    const std::size_t at_sign = part.rfind('@');
    const std::size_t userinfo_start = out_.size();
    if (at_sign != kEnd) {
      const std::string_view userinfo = part.substr(0, at_sign);
      const std::size_t colon = userinfo.find(':');
      append_percent_encoded(out_, userinfo.substr(0, colon), detail::kUserinfoSet);
      url_.username_end_ = static_cast<std::uint32_t>(out_.size());
      // An empty password writes nothing, so "user:@h" serialises as "user@h".
      if (colon != kEnd && colon + 1 < userinfo.size()) {
        out_.push_back(':');
        append_percent_encoded(out_, userinfo.substr(colon + 1), detail::kUserinfoSet);
      }
      // With nothing written the '@' goes too: ":@h" gives just "h".
      if (out_.size() > userinfo_start) out_.push_back('@');
      p += at_sign + 1;
      if (p == end) return Error{"empty host"};
    } else {
      url_.username_end_ = static_cast<std::uint32_t>(out_.size());
    }
    return host_and_port(p, end);
  }

  Result<void> host_and_port(std::size_t p, std::size_t end) {
    std::size_t host_end = p;
    bool inside_brackets = false;
    for (; host_end < end; ++host_end) {
      const char c = in_[host_end];
      // Colons inside brackets belong to an IPv6 address, not to the port.
      if (c == ':' && !inside_brackets) break;
      if (c == '[') inside_brackets = true;
      if (c == ']') inside_brackets = false;
    }
    const std::string_view host = in_.substr(p, host_end - p);
    if (host.empty() && (host_end < end || url_.special_)) return Error{"empty host"};
    url_.host_start_ = static_cast<std::uint32_t>(out_.size());
    if (auto r = detail::append_host(out_, host, url_.special_); !r) return r;
    url_.host_end_ = static_cast<std::uint32_t>(out_.size());
    url_.has_host_ = true;
    if (host_end < end) {
      if (auto r = port(in_.substr(host_end + 1, end - host_end - 1)); !r) return r;
    }
    url_.port_end_ = static_cast<std::uint32_t>(out_.size());
    return path_start(end);
  }

  Result<void> port(std::string_view digits) {
    std::uint32_t value = 0;
    // The range is checked after each digit, so the value never grows past 655359.
    for (char c : digits) {
      if (!is_digit(c)) return Error{"invalid port number"};
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      if (value > 65535) return Error{"port number out of range"};
    }
    if (digits.empty() || static_cast<int>(value) == info_.default_port) return ok();
    url_.port_ = static_cast<std::uint16_t>(value);
    out_.push_back(':');
    out_.append(std::to_string(value));
    return ok();
  }

  Result<void> path_start(std::size_t p) {
    url_.pathname_start_ = static_cast<std::uint32_t>(out_.size());
    if (url_.special_) return path(is_slash(at(p)) ? p + 1 : p);
    if (!has(p)) return ok();
    if (in_[p] == '?') return query(p + 1);
    if (in_[p] == '#') return fragment(p + 1);
    return path(in_[p] == '/' ? p + 1 : p);
  }

  // A hierarchical path whose first segment starts at p (its leading slash already consumed).
  Result<void> path(std::size_t p) {
    url_.pathname_start_ = static_cast<std::uint32_t>(out_.size());
    return path_segments(p);
  }

  Result<void> path_segments(std::size_t p) {
    const auto& set = detail::kPathSet;
    while (true) {
      const std::size_t segment_start = out_.size();
      // Each segment is written, percent-encoded, before it is inspected, so the dot checks see
      // encoded text.
      out_.push_back('/');
      std::size_t q = p;
      while (q < in_.size() && !is_slash(in_[q]) && in_[q] != '?' && in_[q] != '#') ++q;
      append_percent_encoded(out_, in_.substr(p, q - p), set);
      const bool more = q < in_.size() && is_slash(in_[q]);
      const std::string_view segment = std::string_view(out_).substr(segment_start + 1);
      // ".." removes itself and the previous segment; when it is last a '/' stays, so "/a/b/.."
      // ends as "/a/".
      if (is_double_dot(segment)) {
        out_.resize(segment_start);
        shorten_path();
        if (!more) out_.push_back('/');
      } else if (is_single_dot(segment)) {
        out_.resize(segment_start);
        if (!more) out_.push_back('/');
      } else if (info_.file && segment_start == url_.pathname_start_ && is_windows_drive_letter(segment)) {
        out_[segment_start + 2] = ':';
      }
      if (!more) {
        p = q;
        break;
      }
      p = q + 1;
    }
    // p now sits at the end, a '?' or a '#'; only '#' is left for the last branch.
    if (!has(p)) return ok();
    if (in_[p] == '?') return query(p + 1);
    return fragment(p + 1);
  }

  void shorten_path() {
    const std::size_t start = url_.pathname_start_;
    if (out_.size() <= start) return;
    // rfind searches all of out_, so the start check keeps it from cutting into the authority when
    // the path has no slash.
    const std::size_t last = out_.rfind('/');
    if (last == std::string::npos || last < start) return;
    // A file path that is only a drive letter, such as "/C:", is never shortened.
    if (info_.file && last == start &&
        is_normalized_windows_drive_letter(std::string_view(out_).substr(start + 1))) {
      return;
    }
    out_.resize(last);
  }

  Result<void> opaque_path(std::size_t p) {
    url_.opaque_path_ = true;
    url_.pathname_start_ = static_cast<std::uint32_t>(out_.size());
    std::size_t q = p;
    while (q < in_.size() && in_[q] != '?' && in_[q] != '#') ++q;
    // For example "a b ?x" becomes "a b%20?x".
    if (q > p && q < in_.size() && in_[q - 1] == ' ') {
      // A space right before "?" or "#" is encoded, so that dropping the query or fragment
      // cannot leave a trailing space that a re-parse would strip.
      append_percent_encoded(out_, in_.substr(p, q - p - 1), detail::kC0ControlSet);
      out_.append("%20");
    } else {
      append_percent_encoded(out_, in_.substr(p, q - p), detail::kC0ControlSet);
    }
    if (!has(q)) return ok();
    if (in_[q] == '?') return query(q + 1);
    return fragment(q + 1);
  }

  Result<void> query(std::size_t p) {
    url_.search_start_ = static_cast<std::uint32_t>(out_.size());
    url_.has_query_ = true;
    out_.push_back('?');
    std::size_t q = in_.find('#', p);
    if (q == kEnd) q = in_.size();
    append_percent_encoded(out_, in_.substr(p, q - p), url_.special_ ? detail::kSpecialQuerySet : detail::kQuerySet);
    if (!has(q)) return ok();
    return fragment(q + 1);
  }

  Result<void> fragment(std::size_t p) {
    // Called first so search_start_ marks the path's end when there was no query.
    mark_search_end();
    url_.hash_start_ = static_cast<std::uint32_t>(out_.size());
    url_.has_fragment_ = true;
    out_.push_back('#');
    // substr throws for a start past the end; min turns that into an empty fragment.
    append_percent_encoded(out_, in_.substr(std::min(p, in_.size())), detail::kFragmentSet);
    return ok();
  }

  // The search starts where the path ends when there is no query.
  void mark_search_end() {
    if (!url_.has_query_) url_.search_start_ = static_cast<std::uint32_t>(out_.size());
  }

  // file: always has a host (possibly empty); drive letters are kept at the path's root.
  Result<void> file(std::size_t p) {
    const char c = at(p);
    if (has(p) && (c == '/' || c == '\\')) {
      const char c2 = at(p + 1);
      if (c2 == '/' || c2 == '\\') return file_host(p + 2);
      if (base_is_file()) {
        copy_base_authority();
        if (!starts_with_windows_drive_letter(p + 1)) {
          const std::string_view base_path = base_->pathname();
          // Without a second slash find returns npos and substr takes the rest of the path.
          const std::string_view first = base_path.empty() ? base_path : base_path.substr(1, base_path.find('/', 1) - 1);
          if (is_normalized_windows_drive_letter(first)) {
            out_.push_back('/');
            out_.append(first);
          }
        }
      } else {
        empty_file_host();
      }
      return path_segments(p + 1);
    }
    if (base_is_file()) {
      copy_base_authority();
      copy_base_path();
      if (!has(p)) {
        copy_base_query();
        return ok();
      }
      if (c == '?') return query(p + 1);
      if (c == '#') {
        copy_base_query();
        return fragment(p + 1);
      }
      if (starts_with_windows_drive_letter(p)) {
        out_.resize(url_.pathname_start_);
      } else {
        shorten_path();
      }
      return path_segments(p);
    }
    empty_file_host();
    return path_segments(p);
  }

  void empty_file_host() {
    out_.append("//");
    const auto pos = static_cast<std::uint32_t>(out_.size());
    // The host is empty but present, so the href has "//" after "file:" even without a host name.
    url_.username_end_ = url_.host_start_ = url_.host_end_ = url_.port_end_ = url_.pathname_start_ = pos;
    url_.has_host_ = true;
  }

  bool starts_with_windows_drive_letter(std::size_t p) const {
    if (in_.size() < p + 2 || !is_windows_drive_letter(in_.substr(p, 2))) return false;
    if (in_.size() == p + 2) return true;
    const char c = in_[p + 2];
    // "C:", "C:/x" and "C|?q" start with a drive letter by this test, "C:x" does not.
    return c == '/' || c == '\\' || c == '?' || c == '#';
  }

  Result<void> file_host(std::size_t p) {
    std::size_t end = p;
    while (end < in_.size() && in_[end] != '/' && in_[end] != '\\' && in_[end] != '?' && in_[end] != '#') ++end;
    const std::string_view host = in_.substr(p, end - p);
    if (is_windows_drive_letter(host)) {
      empty_file_host();
      return path_segments(p);
    }
    empty_file_host();
    if (!host.empty()) {
      if (auto r = detail::append_host(out_, host, true); !r) return r;
      if (std::string_view(out_).substr(url_.host_start_) == "localhost") out_.resize(url_.host_start_);
      // file URLs have no port, so the port ends where the host does.
      url_.host_end_ = url_.port_end_ = static_cast<std::uint32_t>(out_.size());
    }
    return path_start(end);
  }

  // A path without a host that starts with "//" would read back as a host; "/." keeps it a path.
  void finish() {
    if (!url_.has_fragment_) mark_search_end();
    if (!url_.has_fragment_) url_.hash_start_ = static_cast<std::uint32_t>(out_.size());
    // "foo:/.//p" drops the "." and leaves the path "//p"; inserting "/." re-creates "foo:/.//p"
    // while pathname stays "//p".
    if (!url_.has_host_ && !url_.opaque_path_ && out_.size() >= url_.pathname_start_ + 2 &&
        out_.compare(url_.pathname_start_, 2, "//") == 0) {
      out_.insert(url_.pathname_start_, "/.");
      // Everything from the path on moves by two characters, so each offset after it shifts too.
      url_.pathname_start_ += 2;
      url_.search_start_ += 2;
      url_.hash_start_ += 2;
    }
  }

  std::string_view in_;
  std::string storage_;
  const Url* base_;
  Url url_;
  // Declared after url_, so url_ already exists when this reference binds to its href_.
  std::string& out_ = url_.href_;
  SchemeInfo info_;
};

// The Parser is a temporary, so storage_, which in_ may view, lives for the whole parse.
Result<Url> parse_url(std::string_view input, const Url* base) { return Parser(input, base).run(); }

}  // namespace halvix::url
