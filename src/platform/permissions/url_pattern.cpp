// URL Pattern construction (constructor strings and component dictionaries) and matching.
#include "platform/permissions/url_pattern.h"

#include <algorithm>

#include "platform/permissions/url_pattern_canon.h"
#include "platform/permissions/url_pattern_js_regexp.h"
#include "platform/permissions/url_pattern_parser.h"
#include "platform/permissions/url_pattern_regexp.h"
#include "platform/url/url.h"

namespace halvix::permissions {

using namespace urlpattern;

// One compiled component. Plain forms (anything, one literal, a literal then anything) are
// matched directly and compile no regular expression; the rest through the generated one.
struct UrlPattern::Compiled {
  // Set by classify. Only Regex fills regex; the other kinds are tested directly in match.
  enum class Kind { Any, Literal, PrefixThenAny, Regex };
  // The pattern string generated from the parsed parts, with regular-expression groups as they
  // were written. component() returns it.
  std::string pattern;
  // Group names in the order generate_regexp produced them. match writes one group value for each
  // of them.
  std::vector<std::string> names;
  bool has_regexp_groups = false;
  Kind kind = Kind::Regex;
  // For Literal, the whole fixed text. For PrefixThenAny, the fixed text plus the wildcard's
  // prefix that must come before the free part.
  std::string literal;
  bool ignore_case = false;
  std::optional<LinearRegexp> regex;

  // groups (when given) receives one value per name.
  PatternMatch match(std::string_view input, std::vector<std::optional<std::string>>* groups) const;
};

namespace {

using Compiled = UrlPattern::Compiled;

Error pattern_too_long() {
  return Error{"URL pattern longer than " + std::to_string(kMaxUrlPatternLength) + " bytes"};
}

// Folds only ASCII A to Z. Every other byte, including non-ASCII letters, must be equal exactly.
bool equal_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Walks the parts, adding fixed text with no modifier to a running literal. A final full wildcard
// with no modifier and no suffix ends the walk as Any or PrefixThenAny, with its prefix added to
// the literal. Any other part makes the component Regex. For example, fixed "/api" then a wildcard
// with prefix "/" gives PrefixThenAny "/api/". Only fixed text gives Literal, and no parts at all
// gives an empty Literal that matches only empty input.
void classify(Compiled& c, const std::vector<Part>& parts) {
  std::string literal;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    if (p.type == PartType::FixedText && p.modifier == Modifier::None) {
      literal += p.value;
      continue;
    }
    const bool last = i + 1 == parts.size();
    if (last && p.type == PartType::FullWildcard && p.modifier == Modifier::None && p.suffix.empty()) {
      // Any needs nothing before the wildcard and no prefix, so only a lone wildcard matches
      // everything without a check.
      c.kind = literal.empty() && p.prefix.empty() ? Compiled::Kind::Any : Compiled::Kind::PrefixThenAny;
      c.literal = literal + p.prefix;
      return;
    }
    c.kind = Compiled::Kind::Regex;
    return;
  }
  c.kind = Compiled::Kind::Literal;
  c.literal = std::move(literal);
}

Result<Compiled> compile_component(std::string_view input, const EncodingCallback& encode,
                                   const PatternOptions& options) {
  // The length is checked before any parsing is done, so oversized input never reaches the parser.
  if (input.size() > kMaxUrlPatternLength) return pattern_too_long();
  auto parts = parse_pattern_string(input, options, encode);
  if (!parts) return parts.error();
  Compiled c;
  c.pattern = generate_pattern_string(*parts, options);
  c.ignore_case = options.ignore_case;
  // The engine reads the regular-expression groups in its own syntax; the pattern string keeps
  // them as written.
  std::vector<Part> engine_parts = *parts;
  // The translation works on a copy, so the engine syntax reaches only the generated expression
  // and c.pattern keeps the groups as written.
  for (auto& p : engine_parts) {
    if (p.type != PartType::Regexp) continue;
    c.has_regexp_groups = true;
    auto translated = translate_regexp_group(p.value, options.ignore_case);
    if (!translated) return translated.error();
    p.value = std::move(*translated);
  }
  // The expression is generated for every kind because the group names come from it, even when no
  // regex will be compiled.
  auto generated = generate_regexp(engine_parts, options);
  c.names = std::move(generated.names);
  // classify reads the untranslated parts. A Regexp part makes the kind Regex whatever its value,
  // so translation cannot change the kind.
  classify(c, *parts);
  if (c.kind == Compiled::Kind::Regex) {
    // Only Regex compiles an expression, sized to the number of names. Plain kinds never hold a
    // regex.
    auto regex = LinearRegexp::compile(generated.regexp, options.ignore_case, c.names.size());
    if (!regex) return regex.error();
    c.regex = std::move(*regex);
  }
  return c;
}

}  // namespace

// Any reports the whole input as its one group. PrefixThenAny reports what follows the head, so
// "/api/" on "/api/v1" gives "v1". Literal clears groups because it has no groups. Only Regex can
// answer TooLongToJudge.
PatternMatch Compiled::match(std::string_view input, std::vector<std::optional<std::string>>* groups) const {
  auto answer = [](bool yes) { return yes ? PatternMatch::Yes : PatternMatch::No; };
  switch (kind) {
    case Kind::Any:
      if (groups) groups->assign(1, std::string(input));
      return PatternMatch::Yes;
    case Kind::Literal:
      if (groups) groups->clear();
      return answer(ignore_case ? equal_ascii_ci(input, literal) : input == literal);
    case Kind::PrefixThenAny: {
      // Input shorter than the head cannot match. This also keeps the substr below within the
      // input.
      if (input.size() < literal.size()) return PatternMatch::No;
      auto head = input.substr(0, literal.size());
      if (!(ignore_case ? equal_ascii_ci(head, literal) : head == literal)) return PatternMatch::No;
      if (groups) groups->assign(1, std::string(input.substr(literal.size())));
      return PatternMatch::Yes;
    }
    case Kind::Regex:
      break;
  }
  // Reached only by Regex, whose regex compile_component always sets.
  return regex->match(input, groups);
}

namespace {

// ---- Constructor strings ----------------------------------------------------------------------

enum class State { Init, Protocol, Authority, Username, Password, Hostname, Port, Pathname, Search, Hash, Done };

class ConstructorParser {
 public:
  explicit ConstructorParser(std::string_view input) : input_(to_code_points(input)) {}

  Result<UrlPatternInit> run() {
    auto tokens = tokenize(input_, TokenizePolicy::Lenient);
    if (!tokens) return tokens.error();
    tokens_ = std::move(*tokens);
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      // At End, Init means no ":" was seen. The input is then relative and is read again from the
      // start as a hash, search or pathname, judged by its first token. Authority means no "@" or
      // "/" was seen, and the text is read again as a hostname. Any other state closes its
      // component.
      if (tokens_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        if (state_ == State::Authority) {
          rewind();
          state_ = State::Hostname;
          token_index_ += token_increment_;
          continue;
        }
        change_state(State::Done, 0);
        break;
      }
      // Tokens inside "{...}" groups are skipped, so a ":" or "/" inside a group never switches
      // component. The Close token lowers the depth and still goes through step.
      if (tokens_[token_index_].type == TokenType::Open) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (tokens_[token_index_].type == TokenType::Close) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      if (auto r = step(); !r) return r.error();
      token_index_ += token_increment_;
    }
    // A host with no port gets an empty port instead of none, so create does not widen it to "*".
    if (result_.hostname && !result_.port) result_.port = "";
    return result_;
  }

 private:
  Result<void> step() {
    switch (state_) {
      case State::Init:
        // A ":" while in Init means the text so far is a protocol. rewind makes the protocol start
        // at the first token.
        if (is_char(token_index_, ":")) {
          rewind();
          state_ = State::Protocol;
        }
        break;
      case State::Protocol:
        // "//" after ":" leads to the authority, skipping three tokens. A special scheme without
        // "//", such as "https:h", still goes to the authority. Anything else goes straight to the
        // pathname.
        if (is_char(token_index_, ":")) {
          auto special = protocol_matches_special_scheme();
          if (!special) return special.error();
          special_ = *special;
          State next = State::Pathname;
          std::size_t skip = 1;
          if (is_char(token_index_ + 1, "/") && is_char(token_index_ + 2, "/")) {
            next = State::Authority;
            skip = 3;
          } else if (special_) {
            next = State::Authority;
          }
          change_state(next, skip);
        }
        break;
      case State::Authority:
        // "@" means userinfo comes first, so the authority is read again from its start as a
        // username.
        if (is_char(token_index_, "@")) {
          rewind();
          state_ = State::Username;
        } else if (is_char(token_index_, "/") || is_search_prefix() || is_hash_prefix()) {
          rewind();
          state_ = State::Hostname;
        }
        break;
      case State::Username:
        if (is_char(token_index_, ":")) {
          change_state(State::Password, 1);
        } else if (is_char(token_index_, "@")) {
          change_state(State::Hostname, 1);
        }
        break;
      case State::Password:
        if (is_char(token_index_, "@")) change_state(State::Hostname, 1);
        break;
      case State::Hostname:
        // The bracket depth keeps the colons of an IPv6 literal such as "[::1]" from starting the
        // port.
        if (is_char(token_index_, "[")) {
          ++bracket_depth_;
        } else if (is_char(token_index_, "]")) {
          --bracket_depth_;
        } else if (is_char(token_index_, ":") && bracket_depth_ == 0) {
          change_state(State::Port, 1);
        } else if (is_char(token_index_, "/")) {
          // skip 0 keeps the "/" as the first character of the pathname.
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Port:
        if (is_char(token_index_, "/")) {
          change_state(State::Pathname, 0);
        } else if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Pathname:
        if (is_search_prefix()) {
          change_state(State::Search, 1);
        } else if (is_hash_prefix()) {
          change_state(State::Hash, 1);
        }
        break;
      case State::Search:
        if (is_hash_prefix()) change_state(State::Hash, 1);
        break;
      case State::Hash:
      case State::Done:
        break;
    }
    return {};
  }

  const Token& safe_token(std::size_t index) const {
    // An index past the end returns the last token, so lookahead such as token_index_ + 2 stays in
    // range.
    return index < tokens_.size() ? tokens_[index] : tokens_.back();
  }
  bool is_char(std::size_t index, std::string_view value) const {
    const Token& t = safe_token(index);
    return t.value == value &&
           (t.type == TokenType::Char || t.type == TokenType::EscapedChar || t.type == TokenType::InvalidChar);
  }
  bool is_hash_prefix() const { return is_char(token_index_, "#"); }
  bool is_search_prefix() const {
    if (is_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    auto previous = safe_token(token_index_ - 1).type;
    return previous != TokenType::Name && previous != TokenType::Regexp && previous != TokenType::Close &&
           previous != TokenType::Asterisk;
  }
  void rewind() {
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  std::string component_string() const {
    // Token indexes are positions in the code-point input. The slice from the component start up
    // to the current token is turned back into UTF-8.
    std::size_t start = safe_token(component_start_).index;
    std::size_t end = tokens_[token_index_].index;
    return to_utf8(std::u32string_view(input_).substr(start, end - start));
  }
  std::optional<std::string>* slot(State s) {
    switch (s) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }
  void change_state(State next, std::size_t skip) {
    if (auto* s = slot(state_)) *s = component_string();
    auto in = [](State s, std::initializer_list<State> set) { return std::find(set.begin(), set.end(), s) != set.end(); };
    if (state_ != State::Init && next != State::Done) {
      using S = State;
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password}) &&
          in(next, {S::Port, S::Pathname, S::Search, S::Hash}) && !result_.hostname) {
        result_.hostname = "";
      }
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port}) &&
          in(next, {S::Search, S::Hash}) && !result_.pathname) {
        result_.pathname = special_ ? "/" : "";
      }
      if (in(state_, {S::Protocol, S::Authority, S::Username, S::Password, S::Hostname, S::Port, S::Pathname}) &&
          next == S::Hash && !result_.search) {
        result_.search = "";
      }
    }
    state_ = next;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }
  Result<bool> protocol_matches_special_scheme() {
    // The protocol text is compiled as a pattern and tested against the special schemes, so a
    // wildcard protocol such as "http*" counts as special.
    auto protocol = compile_component(component_string(), canonicalize_protocol, PatternOptions{});
    if (!protocol) return protocol.error();
    for (auto scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
      if (protocol->match(scheme, nullptr) == PatternMatch::Yes) return true;
    }
    return false;
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  std::size_t group_depth_ = 0;
  int bracket_depth_ = 0;
  bool special_ = false;
  State state_ = State::Init;
};

bool hostname_is_ipv6(std::string_view h) {
  if (h.size() < 2) return false;
  // The hostname is IPv6 when it starts with "[", or with "{[" or "\[" before it. Fewer than two
  // characters never counts.
  return h[0] == '[' || ((h[0] == '{' || h[0] == '\\') && h[1] == '[');
}

}  // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) { return ConstructorParser(input).run(); }

Result<UrlPattern> UrlPattern::create(std::string_view input, std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
  // The whole string is checked for length before parsing. A pattern without a protocol needs a
  // base URL to fill in the rest.
  if (input.size() > kMaxUrlPatternLength) return pattern_too_long();
  auto init = parse_constructor_string(input);
  if (!init) return init.error();
  if (!base_url && !init->protocol) return Error{"a relative URL pattern needs a base URL"};
  if (base_url) init->base_url = std::string(*base_url);
  return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
  // Components still missing after processing become "*". The port is then cleared when it equals
  // the scheme's default, so "https" with "443" compiles an empty port.
  auto processed = process_init(init, InitType::Pattern);
  if (!processed) return processed.error();
  UrlPatternInit& p = *processed;
  for (auto* field : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash}) {
    if (!*field) *field = "*";
  }
  if (is_special_scheme(*p.protocol) && default_port(*p.protocol) == *p.port) p.port = "";

  // Hostname segments are split at "."; the pathname is split and prefixed with "/". The other
  // components have no delimiter.
  const PatternOptions plain{"", "", options.ignore_case};
  const PatternOptions hostname_options{".", "", options.ignore_case};
  const PatternOptions pathname_options{"/", "/", options.ignore_case};
  // Copies of a UrlPattern share these compiled components.
  auto components = std::make_shared<std::array<Compiled, kUrlComponentCount>>();
  auto compile_into = [&](UrlComponent which, const std::string& text, const EncodingCallback& encode,
                          const PatternOptions& opts) -> Result<void> {
    auto c = compile_component(text, encode, opts);
    if (!c) return c.error();
    (*components)[static_cast<std::size_t>(which)] = std::move(*c);
    return {};
  };
  // The hostname encoder depends on the hostname text, so IPv6 literals are canonicalized
  // differently from names.
  const EncodingCallback hostname_encode =
      hostname_is_ipv6(*p.hostname) ? EncodingCallback(canonicalize_ipv6_hostname)
                                    : EncodingCallback([](std::string_view v) { return canonicalize_hostname(v); });
  // All five components are compiled in order before any result is checked. The loop below returns
  // the first error in that order.
  Result<void> steps[] = {
      compile_into(UrlComponent::Protocol, *p.protocol, canonicalize_protocol, plain),
      compile_into(UrlComponent::Username, *p.username, canonicalize_username, plain),
      compile_into(UrlComponent::Password, *p.password, canonicalize_password, plain),
      compile_into(UrlComponent::Hostname, *p.hostname, hostname_encode, hostname_options),
      compile_into(UrlComponent::Port, *p.port, [](std::string_view v) { return canonicalize_port(v); }, plain),
  };
  for (auto& r : steps) {
    if (!r) return r.error();
  }
  bool special = false;
  // Whether the pattern in slot 0 matches any special scheme decides how the pathname is compiled.
  // A "*" protocol matches them all and gets "/"-segmented paths.
  for (auto scheme : {"ftp", "file", "http", "https", "ws", "wss"}) {
    special = special || (*components)[0].match(scheme, nullptr) == PatternMatch::Yes;
  }
  Result<void> rest[] = {
      special ? compile_into(UrlComponent::Pathname, *p.pathname, canonicalize_pathname, pathname_options)
              : compile_into(UrlComponent::Pathname, *p.pathname, canonicalize_opaque_pathname, plain),
      compile_into(UrlComponent::Search, *p.search, canonicalize_search, plain),
      compile_into(UrlComponent::Hash, *p.hash, canonicalize_hash, plain),
  };
  for (auto& r : rest) {
    if (!r) return r.error();
  }
  UrlPattern pattern;
  pattern.components_ = std::move(components);
  return pattern;
}

const std::string& UrlPattern::component(UrlComponent c) const {
  return (*components_)[static_cast<std::size_t>(c)].pattern;
}

bool UrlPattern::has_regexp_groups() const {
  for (const auto& c : *components_) {
    if (c.has_regexp_groups) return true;
  }
  return false;
}

namespace {

std::array<std::string, kUrlComponentCount> values_of(const url::Url& u) {
  // One text per component in slot order. A missing host, port, query or fragment becomes empty
  // text, and the port is written in decimal.
  return {std::string(u.scheme()),
          std::string(u.username()),
          std::string(u.password()),
          std::string(u.host().value_or("")),
          u.port() ? std::to_string(*u.port()) : std::string(),
          std::string(u.pathname()),
          std::string(u.query().value_or("")),
          std::string(u.fragment().value_or(""))};
}

Error too_long_to_judge() {
  return Error{"a URL component longer than " + std::to_string(kMaxRegexpInputLength) +
               " bytes is too long to match against a regular expression"};
}

// A component that rules the address out decides, whatever another one was too long to judge.
PatternMatch match_all(const std::array<Compiled, kUrlComponentCount>& components,
                       const std::array<std::string, kUrlComponentCount>& values) {
  // The answer starts as Yes. A too-long component turns it into TooLongToJudge, but the scan goes
  // on because a later No still decides. [Yes, TooLong, No] gives No, and [Yes, TooLong, Yes]
  // gives TooLongToJudge.
  PatternMatch answer = PatternMatch::Yes;
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
    const PatternMatch one = components[i].match(values[i], nullptr);
    if (one == PatternMatch::No) return PatternMatch::No;
    if (one == PatternMatch::TooLongToJudge) answer = one;
  }
  return answer;
}

Result<std::optional<UrlPatternResult>> match_values(const std::array<Compiled, kUrlComponentCount>& components,
                                                     const std::array<std::string, kUrlComponentCount>& values) {
  UrlPatternResult result;
  bool too_long = false;
  // The same groups vector serves every component, and each match call overwrites it.
  std::vector<std::optional<std::string>> groups;
  for (std::size_t i = 0; i < kUrlComponentCount; ++i) {
    const PatternMatch one = components[i].match(values[i], &groups);
    if (one == PatternMatch::No) return std::optional<UrlPatternResult>();
    // A too-long component is skipped but remembered. The error is returned only when no later
    // component answers No.
    if (one == PatternMatch::TooLongToJudge) {
      too_long = true;
      continue;
    }
    result[i].input = values[i];
    // Bounded by both counts, so a groups list shorter than names cannot be read past its end.
    for (std::size_t g = 0; g < components[i].names.size() && g < groups.size(); ++g) {
      result[i].groups.emplace_back(components[i].names[g], groups[g]);
    }
  }
  if (too_long) return too_long_to_judge();
  return std::optional<UrlPatternResult>(std::move(result));
}

}  // namespace

PatternMatch UrlPattern::test(const url::Url& u) const { return match_all(*components_, values_of(u)); }

// A base or input that cannot be parsed is reported as no match, not as an error. Errors come only
// from components too long to judge.
Result<std::optional<UrlPatternResult>> UrlPattern::exec(std::string_view input,
                                                         std::optional<std::string_view> base_url) const {
  std::optional<url::Url> base;
  if (base_url) {
    auto parsed = url::parse_url(*base_url);
    if (!parsed) return std::optional<UrlPatternResult>();
    base = std::move(*parsed);
  }
  auto parsed = url::parse_url(input, base ? &*base : nullptr);
  if (!parsed) return std::optional<UrlPatternResult>();
  return match_values(*components_, values_of(*parsed));
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInit& input) const {
  // Input that cannot be processed is also no match. The components go to the shared matcher in
  // slot order.
  auto processed = process_init(input, InitType::Url);
  if (!processed) return std::optional<UrlPatternResult>();
  const auto& p = *processed;
  return match_values(*components_, {*p.protocol, *p.username, *p.password, *p.hostname, *p.port, *p.pathname,
                                     *p.search, *p.hash});
}

}  // namespace halvix::permissions
