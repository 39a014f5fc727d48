// Canonicalisation of URL Pattern components through the URL parser and percent-encoding.
#include "platform/permissions/url_pattern_canon.h"

#include <array>

#include "platform/permissions/url_pattern_parser.h"
#include "platform/url/url.h"

namespace halvix::permissions::urlpattern {
namespace {

// Shared error for every canonicaliser here that rejects its value, whether the URL parser or a
// local check refuses it.
const auto kInvalid = Error{"invalid URL pattern component"};

// Drops tab, LF and CR wherever they occur, not only at the ends: "ex\tam\nple" becomes "example".
std::string strip_tab_newline(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Percent-encodes the bytes in the set (C0 controls and non-ASCII always, plus extra).
std::string percent_encode(std::string_view value, std::string_view extra) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : strip_tab_newline(value)) {
    auto b = static_cast<unsigned char>(ch);
    // Each byte is judged alone, so a two-byte UTF-8 letter becomes two escapes ("%C3%A9"). DEL
    // (0x7E < 0x7F) is escaped as well. A space under kQuerySet gives "%20". '%' is in no set, so
    // text that is already escaped passes unchanged.
    if (b < 0x20 || b > 0x7E || extra.find(ch) != std::string_view::npos) {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// The extra bytes escaped, on top of controls and non-ASCII, for search, hash, and username and
// password.
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::string strip_prefix(std::string_view value, char c) {
  if (!value.empty() && value.front() == c) value.remove_prefix(1);
  return std::string(value);
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

// Ports are returned as text so canonicalize_port can compare them with its zero-stripped digits;
// "file" and non-special schemes have none.
std::optional<std::string_view> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return std::nullopt;
}

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // The scheme gets a dummy authority so the parser sees a whole address; any character the parser
  // refuses in a scheme makes the parse fail. An empty value returns "" without parsing.
  auto parsed = url::parse_url(std::string(value) + "://dummy.test");
  if (!parsed) return kInvalid;
  return std::string(parsed->scheme());
}

Result<std::string> canonicalize_username(std::string_view value) { return percent_encode(value, kUserinfoSet); }
Result<std::string> canonicalize_password(std::string_view value) { return percent_encode(value, kUserinfoSet); }

Result<std::string> canonicalize_hostname(std::string_view value, std::optional<std::string_view> protocol) {
  std::string host = strip_tab_newline(value);
  if (host.empty()) return host;
  // A missing or empty protocol counts as special, so a backslash ends the host and the value is
  // parsed as an https host.
  const bool special = !protocol || protocol->empty() || is_special_scheme(*protocol);
  // The host ends where a path, query or fragment would start; userinfo and ports cannot occur.
  bool in_brackets = false;
  std::size_t end = 0;
  // For "example.com/path" the loop stops at index 11, leaving "example.com". "a:80" and "u@h" are
  // refused. In "[::1]" the colons sit inside brackets and pass.
  for (; end < host.size(); ++end) {
    char c = host[end];
    if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == '@' || (c == ':' && !in_brackets)) return kInvalid;
  }
  // Whatever follows the host is dropped, not refused.
  host.resize(end);
  // A value that starts with a delimiter, such as "/foo", leaves nothing and is refused.
  if (host.empty()) return kInvalid;
  // The result is whatever host the parser produces; a failed parse or an address without a host
  // is refused.
  auto parsed = url::parse_url((special ? "https://" : "x-pattern://") + host + "/");
  if (!parsed || !parsed->host()) return kInvalid;
  return std::string(*parsed->host());
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string out;
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Only the character set is checked, not the bracket or colon layout; "[::ABCD]" becomes
    // "[::abcd]".
    if (!hex && c != '[' && c != ']' && c != ':') return kInvalid;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  std::string port = strip_tab_newline(value);
  if (port.empty()) return port;
  std::size_t digits = 0;
  while (digits < port.size() && port[digits] >= '0' && port[digits] <= '9') ++digits;
  if (digits == 0) return kInvalid;
  port.resize(digits);
  std::size_t start = port.find_first_not_of('0');
  // Leading zeros go: "00080" gives "80", and "000" gives "0".
  std::string number = start == std::string::npos ? "0" : port.substr(start);
  // The length test runs first, so stoul only ever sees at most five digits and cannot overflow.
  // "99999" parses but exceeds 65535; "123456" fails on length.
  if (number.size() > 5 || std::stoul(number) > 65535) return kInvalid;
  // The scheme's default port becomes empty: "443" with "https" gives "". An unknown or empty
  // protocol has no default, so nothing is dropped.
  if (protocol && default_port(*protocol) == number) return std::string();
  return number;
}

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leading_slash = value.front() == '/';
  // A relative value gets the prefix "/-" so the parser reads it as a path; the two bytes are cut
  // again afterwards: "foo" → "/-foo" → "foo".
  std::string modified = leading_slash ? std::string(value) : "/-" + std::string(value);
  // "?" and "#" are path characters here, not delimiters.
  std::string escaped;
  for (char c : modified) {
    if (c == '?') {
      escaped += "%3F";
    } else if (c == '#') {
      escaped += "%23";
    } else {
      escaped += c;
    }
  }
  // The dummy host only lets the parser normalise the path, resolving dot segments and
  // percent-encoding.
  auto parsed = url::parse_url("https://dummy.invalid" + escaped);
  if (!parsed) return kInvalid;
  std::string path(parsed->pathname());
  if (!leading_slash) path = path.size() >= 2 ? path.substr(2) : std::string();
  return path;
}

// Opaque paths only get controls, DEL and non-ASCII escaped.
Result<std::string> canonicalize_opaque_pathname(std::string_view value) { return percent_encode(value, ""); }
Result<std::string> canonicalize_search(std::string_view value) { return percent_encode(value, kQuerySet); }
Result<std::string> canonicalize_hash(std::string_view value) { return percent_encode(value, kFragmentSet); }

namespace {

// "/" always makes a path absolute. Pattern text may also start with an escaped slash "\/" or a
// group "{/", which count too; in Url mode they do not.
bool is_absolute_pathname(std::string_view input, InitType type) {
  if (input.empty()) return false;
  if (input[0] == '/') return true;
  if (type == InitType::Url || input.size() < 2) return false;
  return (input[0] == '\\' || input[0] == '{') && input[1] == '/';
}

std::string base_component(std::string_view value, InitType type) {
  // In Pattern mode, values taken from the base URL are escaped so their characters match
  // literally rather than as pattern syntax.
  return type == InitType::Pattern ? escape_pattern_string(value) : std::string(value);
}

}  // namespace

Result<UrlPatternInit> process_init(const UrlPatternInit& init, InitType type) {
  UrlPatternInit result;
  if (type == InitType::Url) {
    // Url mode starts every component at "", so components neither given nor inherited match only
    // an empty value.
    result.protocol = result.username = result.password = result.hostname = result.port = result.pathname =
        result.search = result.hash = std::string();
  }
  std::optional<url::Url> base;
  if (init.base_url) {
    auto parsed = url::parse_url(*init.base_url);
    if (!parsed) return Error{"invalid base URL"};
    base = std::move(*parsed);
    const bool p = init.protocol.has_value(), h = init.hostname.has_value(), o = init.port.has_value(),
               u = init.username.has_value(), w = init.password.has_value(), a = init.pathname.has_value(),
               s = init.search.has_value();
    if (!p) result.protocol = base_component(base->scheme(), type);
    if (type != InitType::Pattern && !p && !h && !o && !u) result.username = base_component(base->username(), type);
    if (type != InitType::Pattern && !p && !h && !o && !u && !w) {
      result.password = base_component(base->password(), type);
    }
    if (!p && !h) result.hostname = base_component(base->host().value_or(""), type);
    // The base port is written as decimal digits, which need no pattern escaping.
    if (!p && !h && !o) result.port = base->port() ? std::to_string(*base->port()) : std::string();
    if (!p && !h && !o && !a) result.pathname = base_component(base->pathname(), type);
    if (!p && !h && !o && !a && !s) result.search = base_component(base->query().value_or(""), type);
    if (!p && !h && !o && !a && !s && !init.hash) result.hash = base_component(base->fragment().value_or(""), type);
  }
  // An absent input keeps the inherited or default value. Pattern mode copies the text raw; Url
  // mode canonicalises it and passes on any error.
  auto set = [&](std::optional<std::string>& out, const std::optional<std::string>& in, auto canon) -> Result<void> {
    if (!in) return {};
    if (type == InitType::Pattern) {
      out = *in;
      return {};
    }
    auto c = canon(*in);
    if (!c) return c.error();
    out = std::move(*c);
    return {};
  };
  if (init.protocol) {
    // A trailing colon is dropped first: "https:" is handled as "https".
    std::string stripped = init.protocol->ends_with(':') ? init.protocol->substr(0, init.protocol->size() - 1)
                                                         : *init.protocol;
    if (auto r = set(result.protocol, stripped, canonicalize_protocol); !r) return r.error();
  }
  if (auto r = set(result.username, init.username, canonicalize_username); !r) return r.error();
  if (auto r = set(result.password, init.password, canonicalize_password); !r) return r.error();
  // Read after the protocol has been processed, so the later canonicalisers see either init's
  // protocol or the inherited one.
  const std::string protocol = result.protocol.value_or("");
  if (auto r = set(result.hostname, init.hostname, [&](std::string_view v) { return canonicalize_hostname(v, protocol); });
      !r) {
    return r.error();
  }
  if (auto r = set(result.port, init.port, [&](std::string_view v) { return canonicalize_port(v, protocol); }); !r) {
    return r.error();
  }
  if (init.pathname) {
    std::string pathname = *init.pathname;
    // A relative path is joined to the base path's directory: base "/a/b" with "c" gives "/a/c". A
    // base with an opaque path is not joined.
    if (base && !base->has_opaque_path() && !is_absolute_pathname(pathname, type)) {
      std::string base_path = base_component(base->pathname(), type);
      auto slash = base_path.rfind('/');
      if (slash != std::string::npos) pathname = base_path.substr(0, slash + 1) + pathname;
    }
    auto canon = [&](std::string_view v) {
      // An empty or special protocol gets the hierarchical path rules; any other scheme treats the
      // path as opaque.
      return protocol.empty() || is_special_scheme(protocol) ? canonicalize_pathname(v)
                                                             : canonicalize_opaque_pathname(v);
    };
    if (auto r = set(result.pathname, pathname, canon); !r) return r.error();
  }
  if (init.search) {
    // One leading "?" (or "#" below) is the delimiter, not part of the value.
    if (auto r = set(result.search, strip_prefix(*init.search, '?'), canonicalize_search); !r) return r.error();
  }
  if (init.hash) {
    if (auto r = set(result.hash, strip_prefix(*init.hash, '#'), canonicalize_hash); !r) return r.error();
  }
  return result;
}

}  // namespace halvix::permissions::urlpattern
