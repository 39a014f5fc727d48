// The named platform services: the page-side HTTP client, the system-browser opener and the updater.
#include "platform/core/services.h"

#include <nlohmann/json.hpp>

#include "platform/base/embedded.h"
#include "platform/core/system.h"
#include "platform/permissions/access_tables.h"
#include "platform/permissions/scope_checks.h"

// Declares the embedded text that opener_click_script hands out below.
HALVIX_DECLARE_EMBEDDED(halvix_opener_click_js);

namespace halvix::platform {
namespace {

using nlohmann::json;

// An application without access tables is checked against one shared empty table set rather than a
// null pointer.
const permissions::AccessTables& tables_of(const AppHandle& app) {
  static const permissions::AccessTables kNone;
  const auto& access = app_context(app).access;
  return access ? *access : kNone;
}

// Yields nothing when the value is not an object, the member is missing, or the member is not a
// string, so a numeric "url" counts as absent.
std::optional<std::string> string_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The explicit length 3 keeps the NUL inside the view; a plain "\r\n\0" literal would end the set
// at the NUL.
bool clean_header_text(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Headers as an object {name: value} or a list of [name, value] pairs.
Result<std::vector<http::Header>> request_headers(const json& config) {
  // A missing or null "headers" member gives an empty list, not an error.
  std::vector<http::Header> out;
  auto it = config.find("headers");
  if (it == config.end() || it->is_null()) return out;
  // An entry fails when either part is not a string, the name is empty, or either part holds CR,
  // LF or NUL.
  auto add = [&](const json& name, const json& value) -> bool {
    if (!name.is_string() || !value.is_string()) return false;
    auto n = name.get<std::string>();
    auto v = value.get<std::string>();
    if (n.empty() || !clean_header_text(n) || !clean_header_text(v)) return false;
    out.push_back({std::move(n), std::move(v)});
    return true;
  };
  // Because && short-circuits, entries after the first bad one are not added, and one bad entry
  // rejects the whole header set.
  bool fine = true;
  if (it->is_object()) {
    for (const auto& [name, value] : it->items()) fine = fine && add(json(name), value);
  } else if (it->is_array()) {
    // Each list entry must be an array of exactly two strings, such as ["Accept", "text/html"].
    for (const auto& pair : *it) fine = fine && pair.is_array() && pair.size() == 2 && add(pair[0], pair[1]);
  } else {
    fine = false;
  }
  if (!fine) return make_error("invalid request headers");
  return out;
}

// Headers go out as [name, value] pairs, which keeps their order and any repeated names.
json response_json(const http::Response& response) {
  json headers = json::array();
  for (const auto& h : response.headers) headers.push_back(json::array({h.name, h.value}));
  return json{{"status", response.status},
              {"statusText", std::string(http::reason_phrase(response.status))},
              {"url", response.url},
              {"headers", std::move(headers)},
              {"body", response.body}};
}

// fetch: the whole exchange in one command. The address, and every address a redirect leads to,
// must lie in the scopes of the matched grants; the request runs on a worker thread and the reply
// comes from there, with the address that answered.
void fetch(const http::ClientOptions& options, CommandCall& call) {
  // Returns without a reply of its own when no arguments are given.
  const json* args = call.arguments();
  if (!args) return;
  // The settings may come wrapped as {"clientConfig": {...}} or as the arguments object itself.
  const json& config = args->is_object() && args->contains("clientConfig") ? (*args)["clientConfig"] : *args;
  auto address = string_member(config, "url");
  if (!address) {
    call.reply(make_error("fetch needs a url"));
    return;
  }
  // One parse: the address that passes the scope is the one that is fetched.
  auto parsed = url::parse_url(*address);
  if (!parsed) {
    call.reply(parsed.error());
    return;
  }
  if (auto allowed = permissions::check_fetch_scope(tables_of(call.app), call.grants, *parsed); !allowed) {
    call.reply(allowed.error());
    return;
  }
  http::Request request;
  request.url = std::move(*parsed);
  // The method defaults to GET. It is refused when empty or when it holds CR, LF, NUL, a space or
  // a tab.
  request.method = string_member(config, "method").value_or("GET");
  if (request.method.empty() || !clean_header_text(request.method) ||
      request.method.find_first_of(" \t") != std::string::npos) {
    call.reply(make_error("invalid request method"));
    return;
  }
  auto headers = request_headers(config);
  if (!headers) {
    call.reply(headers.error());
    return;
  }
  request.headers = std::move(*headers);
  // Any non-null "data" or "body" member is refused, since no request body is ever sent.
  for (const char* body_key : {"data", "body"}) {
    if (config.is_object() && config.contains(body_key) && !config[body_key].is_null()) {
      call.reply(make_error("request bodies are not available on this platform"));
      return;
    }
  }
  // The worker captures copies of reply, app and grants rather than call, so it does not refer to
  // the call object.
  auto reply = call.reply;
  auto worker = spawn_named_thread("http-fetch", 0, [options, request = std::move(request), reply, app = call.app,
                                                     grants = call.grants] {
    // The redirect check captures references to the thread lambda's own copies of app and grants.
    // These live as long as the worker body runs, so every redirect target is checked against the
    // same grants.
    http::ClientOptions checked = options;
    checked.redirect_check = [&](const url::Url& next) {
      return permissions::check_fetch_scope(tables_of(app), grants, next);
    };
    // The client is built on the worker, so a failure to build it is also answered from there.
    auto client = http::Client::create(std::move(checked));
    if (!client) {
      reply(client.error());
      return;
    }
    auto response = client->send(request);
    if (!response) {
      reply(response.error());
      return;
    }
    reply(response_json(*response));
  });
  // When no thread could be started, the error is answered here. Otherwise the thread is detached,
  // and its own reference keeps its state alive.
  if (!worker) {
    call.reply(worker.error());
    return;
  }
  worker->detach();
}

// open_url: the address (and the application, when the page names one) must pass the opener's
// scope; then the system's default handler opens it.
void open_url(CommandCall& call) {
  const json* args = call.arguments();
  if (!args) return;
  auto address = string_member(*args, "url");
  if (!address) {
    call.reply(make_error("open_url needs a url"));
    return;
  }
  // The optional application name is passed to the scope check only when the page gave one.
  std::optional<std::string> with = string_member(*args, "with");
  std::optional<std::string_view> with_view;
  if (with) with_view = *with;
  if (auto allowed = permissions::check_open_url_scope(tables_of(call.app), call.grants, *address, with_view);
      !allowed) {
    call.reply(allowed.error());
    return;
  }
  // The named application is scope-checked before it is refused, so a scope error is reported
  // ahead of the "not available" text.
  if (with) {
    call.reply(make_error("opening with a named application is not available on this platform"));
    return;
  }
  // The answer comes when the opener has ended; the main loop runs on meanwhile.
  open_in_system_browser(call.app, *address, [reply = call.reply](Result<void> opened) {
    if (!opened) {
      reply(opened.error());
      return;
    }
    reply(json(nullptr));
  });
}

// A plugin with only a name and no command handler, which is all the updater gets.
Plugin named_service(std::string name) {
  Plugin p;
  p.name = std::move(name);
  return p;
}

}  // namespace

// For example, plugin "http" and command "request" give "Command plugin:http|request is not
// available on this platform".
std::string not_available_text(std::string_view plugin, std::string_view command) {
  return "Command plugin:" + std::string(plugin) + "|" + std::string(command) + " is not available on this platform";
}

std::string_view opener_click_script() {
  return HALVIX_EMBEDDED_TEXT(halvix_opener_click_js);
}

Plugin http_service(http::ClientOptions options) {
  Plugin p = named_service("http");
  // The options are moved into the handler once, and each fetch copies them.
  p.on_command = [options = std::move(options)](CommandCall& call) {
    if (call.command == "fetch") {
      fetch(options, call);
    } else {
      call.reply(make_error(not_available_text("http", call.command)));
    }
  };
  return p;
}

Plugin opener_service() {
  Plugin p = named_service("opener");
  p.on_command = [](CommandCall& call) {
    if (call.command == "open_url") {
      open_url(call);
    } else {
      call.reply(make_error(not_available_text("opener", call.command)));
    }
  };
  // create_app_window adds this script at document start to every window it creates while the
  // plugin is registered.
  p.page_script = std::string(opener_click_script());
  return p;
}

Plugin updater_service() { return named_service("updater"); }

}  // namespace halvix::platform
