// The page bridge: the page script with this launch's invoke key, and the host side that checks
// each page message and hands it to a service or the application's dispatcher.
#include "platform/core/bridge.h"

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/base/embedded.h"
#include "platform/core/app_core.h"
#include "platform/core/page_json.h"
#include "platform/core/services.h"
#include "platform/core/system.h"
#include "platform/permissions/access_check.h"
#include "platform/url/url.h"

HALVIX_DECLARE_EMBEDDED(halvix_bridge_script_js);

namespace halvix::platform {
namespace {

using nlohmann::json;

constexpr std::string_view kKeyMark = "@HALVIX_INVOKE_KEY@";
constexpr std::string_view kMaxBytesMark = "@HALVIX_MESSAGE_MAX_BYTES@";

std::string js_value(const json& value) { return value.dump(-1, ' ', true, json::error_handler_t::replace); }

std::string settle_script(std::uint64_t id, const json& value) {
  return "window.__halvix_bridge && window.__halvix_bridge.settle(" + std::to_string(id) + "," + js_value(value) +
         ");";
}

// One call's answer channel: the first reply goes to the page, later ones are dropped, and a call
// that every handler let go of unanswered is rejected rather than left hanging.
class Reply {
 public:
  Reply(const AppHandle& app, const WindowRef& window, std::uint64_t callback, std::uint64_t error, std::string command)
      : app_(app), window_(window), callback_(callback), error_(error), command_(std::move(command)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (!sent_.load()) send(make_error("Command " + command_ + " ended without an answer"));
  }

  void send(Result<json> result) {
    if (sent_.exchange(true)) return;
    auto app = app_.lock();
    if (!app) return;
    std::string script = result ? settle_script(callback_, *result) : settle_script(error_, json(result.error_text()));
    // The answer may come from a worker thread; scripts run on the main thread.
    app->backend->post_to_main([window = window_, script = std::move(script)] {
      if (auto w = window.lock()) (void)w->native().evaluate_script(script);
    });
  }

 private:
  std::weak_ptr<AppCore> app_;
  std::weak_ptr<Window> window_;
  std::uint64_t callback_;
  std::uint64_t error_;
  std::string command_;
  std::atomic<bool> sent_{false};
};

std::optional<std::string> string_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> id_member(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

// A call whose message lost its deepest parts is refused once it has somewhere to go: after the
// check and the search for its service (or the dispatcher) have answered, before anything runs.
bool refused_as_too_deep(const PageJson& page, CommandCall& call, const std::string& command) {
  if (!page.too_deep) return false;
  call.reply(make_error(too_deep_text(command)));
  return true;
}

void run_service_command(const AppHandle& app, std::string_view plugin, CommandCall& call, const PageJson& page,
                         const std::string& command) {
  for (auto& p : app->plugins) {
    if (p.name != plugin) continue;
    if (refused_as_too_deep(page, call, command)) return;
    if (p.on_command) {
      p.on_command(call);
    } else {
      call.reply(make_error(not_available_text(plugin, call.command)));
    }
    return;
  }
  if (is_core_service(plugin)) {
    if (!refused_as_too_deep(page, call, command)) run_core_command(plugin, call);
    return;
  }
  // The channel-data command passes the check from any caller; no command here makes channels.
  if ("plugin:" + std::string(plugin) + "|" + call.command == permissions::kChannelDataCommand) {
    return call.reply(make_error(not_available_text(plugin, call.command)));
  }
  call.reply(make_error(permissions::plugin_not_found_text(plugin)));
}

}  // namespace

std::string bridge_page_script(const AppHandle& app) {
  std::string script(HALVIX_EMBEDDED_TEXT(halvix_bridge_script_js));
  if (auto at = script.find(kKeyMark); at != std::string::npos) script.replace(at, kKeyMark.size(), app->invoke_key);
  if (auto at = script.find(kMaxBytesMark); at != std::string::npos)
    script.replace(at, kMaxBytesMark.size(), std::to_string(kPageMessageMaxBytes));
  return script;
}

void handle_page_message(const AppHandle& app, const WindowRef& window, const std::string& body,
                         const std::string& page_url) {
  // What cannot be read as a call cannot be answered either: dropped without a word. That holds
  // for a message too long to read, which is let go before the parser sees it.
  if (body.size() > kPageMessageMaxBytes) return;
  PageJson page = parse_page_json(body);
  json message = std::move(page.value);
  if (message.is_discarded() || !message.is_object()) return;
  // A missing key, or one that is not text, is a wrong key like any other.
  auto key = string_member(message, "key");
  auto command = string_member(message, "cmd");
  auto callback = id_member(message, "callback");
  auto error = id_member(message, "error");

  // The caller is the page the web view shows, never what the message says about itself.
  std::optional<url::Url> address;
  if (auto parsed = url::parse_url(page_url)) address = std::move(*parsed);
  permissions::AccessRequest request;
  request.invoke_key = key ? std::string_view(*key) : std::string_view();
  request.expected_key = app->invoke_key;
  request.command = command ? std::string_view(*command) : std::string_view();
  request.webview_label = window->label();
  request.window_label = window->label();
  if (address) request.caller = permissions::caller_address(*address);

  static const permissions::AccessTables kNoTables;
  auto decision = permissions::check_access(app->context.access ? *app->context.access : kNoTables, request);
  if (std::holds_alternative<permissions::Dropped>(decision)) {
    for (const auto& line : app->wrong_key_logs[window->label()].note(app->clock())) print_to_stderr(line + "\n");
    return;
  }
  if (!command || !callback || !error) return;

  auto reply = std::make_shared<Reply>(app, window, *callback, *error, *command);
  CommandCall call;
  call.app = app;
  call.args = message.contains("payload") ? std::move(message["payload"]) : json::object();
  call.window = window;
  call.webview_label = window->label();
  call.reply = [reply](Result<json> result) { reply->send(std::move(result)); };

  if (const auto* refused = std::get_if<permissions::Refused>(&decision)) return call.reply(make_error(refused->text));

  auto& admitted = std::get<permissions::Admitted>(decision);
  call.grants = std::move(admitted.grants);
  if (const auto* service = std::get_if<permissions::ServiceRoute>(&admitted.route)) {
    const std::string plugin(service->plugin);
    call.command = std::string(service->command);
    return run_service_command(app, plugin, call, page, *command);
  }
  call.command = *command;
  // Whether the dispatcher knows a command shows only when it is handed the call, arguments and all.
  if (refused_as_too_deep(page, call, *command)) return;
  if (app->invoke_handler && app->invoke_handler(call)) return;
  call.reply(make_error(permissions::command_not_found_text(*command)));
}

std::string event_delivery_script(const std::string& event, std::uint64_t listener_id, const std::string& payload_json) {
  return "window.__halvix_bridge && window.__halvix_bridge.deliver(" + js_value(json(event)) + "," +
         std::to_string(listener_id) + "," + (payload_json.empty() ? std::string("null") : payload_json) + ");";
}

}  // namespace halvix::platform
