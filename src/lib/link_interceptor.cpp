// Link interceptor: builds the main window's click script from the app host and the host tables.
#include "lib/link_interceptor.h"

#include <algorithm>
#include <string_view>

#include "lib/host_rules.h"

namespace halvix::shell {
namespace {

// Fourteen lines, no line feed after the last. ${...} marks are filled in one pass, so a host
// text can never be taken for a mark.
constexpr std::string_view TEMPLATE = R"js((function () {
  var own = [${own}];
  if (window.top !== window || (own.indexOf(location.host) < 0 && !${membership}.test(location.host))) return;
  var inside = [${inside}];
  document.addEventListener("click", function (e) {
    if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
    var a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a) return;
    var u; try { u = new URL(a.href, location.href); } catch (_) { return; }
    if (u.protocol === "mailto:" || (u.protocol === "https:" && inside.indexOf(u.host) < 0 && !${backend}.test(u.host) && !${membership}.test(u.host))) {
      e.preventDefault(); e.stopPropagation(); window.open(u.href, "_blank");
    }
  }, true);
})();)js";

// "/" + the suffix with each "." escaped + "$/": matches texts that end with the suffix.
std::string suffix_pattern(std::string_view suffix) {
  std::string out = "/";
  for (const char c : suffix) {
    if (c == '.') out += '\\';
    out += c;
  }
  out += "$/";
  return out;
}

std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    out += items[i];
  }
  return out;
}

struct Fill {
  std::string_view mark;
  std::string value;
};

std::string fill_template(std::string_view text, const std::vector<Fill>& fills) {
  std::string out;
  out.reserve(text.size() + 512);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find("${", pos);
    if (open == std::string_view::npos) break;
    out.append(text.substr(pos, open - pos));
    const Fill* hit = nullptr;
    for (const Fill& f : fills) {
      if (text.substr(open).starts_with(f.mark)) hit = &f;
    }
    if (hit != nullptr) {
      out += hit->value;
      pos = open + hit->mark.size();
    } else {
      out += "${";
      pos = open + 2;
    }
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

}  // namespace

std::vector<std::string> quote_hosts(const std::vector<std::string>& hosts) {
  std::vector<std::string> out;
  out.reserve(hosts.size());
  for (const std::string& host : hosts) {
    std::string q = "\"";
    for (const char c : host) {
      if (c == '\\' || c == '"') q += '\\';
      q += c;
    }
    q += '"';
    out.push_back(std::move(q));
  }
  return out;
}

std::string build_link_interceptor_script(const url::Url& app_url) {
  const HostTables& t = host_tables();

  std::vector<std::string> own;
  // An https address always has a host; without one there is no app page to guard.
  if (const auto host = app_url.host()) own.emplace_back(*host);
  for (std::string& apex : apex_hosts(app_url)) own.push_back(std::move(apex));
  own.insert(own.end(), t.payment_hosts.begin(), t.payment_hosts.end());

  std::vector<std::string> inside = own;
  inside.insert(inside.end(), t.sign_in_hosts.begin(), t.sign_in_hosts.end());
  inside.insert(inside.end(), t.payment_hosts.begin(), t.payment_hosts.end());

  return fill_template(TEMPLATE, {{"${own}", join(quote_hosts(own))},
                                  {"${inside}", join(quote_hosts(inside))},
                                  {"${membership}", suffix_pattern(t.membership_domain_suffix)},
                                  {"${backend}", suffix_pattern(t.backend_domain_suffix)}});
}

}  // namespace halvix::shell
