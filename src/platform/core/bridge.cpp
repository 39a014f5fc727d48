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

void run_service_command(const AppHandle& app, std::string_view plugin, CommandCall& call) {
  for (auto& p : app->plugins) {
    if (p.name != plugin) continue;
    if (p.on_command) {
      p.on_command(call);
    } else {
      call.reply(make_error(not_available_text(plugin, call.command)));
    }
    return;
  }
  if (is_core_service(plugin)) return run_core_command(plugin, call);
  // The channel-data command passes the check from any caller; no command here makes channels.
  if ("plugin:" + std::string(plugin) + "|" + call.command == permissions::kChannelDataCommand) {
    return call.reply(make_error(not_available_text(plugin, call.command)));
  }
  call.reply(make_error(permissions::plugin_not_found_text(plugin)));
}

}  // namespace

const Result<json>& CallArguments::read() {
  if (auto* reader = std::get_if<Reader>(&state_)) {
    Reader read = std::move(*reader);
    state_ = read();
  }
  return std::get<Result<json>>(state_);
}

Result<ArgumentMembers> CallArguments::read_members(std::string_view text_member,
                                                   std::span<const std::string_view> value_members) {
  if (std::holds_alternative<Reader>(state_) && read_members_) return read_members_(text_member, value_members);
  const Result<json>& arguments = read();
  if (!arguments) return arguments.error();
  return argument_members_of(*arguments, text_member, value_members);
}

const json* CommandCall::arguments() {
  const Result<json>& read = args.read();
  if (read) return &*read;
  reply(read.error());
  return nullptr;
}

std::optional<ArgumentMembers> CommandCall::argument_members(std::string_view text_member,
                                                             std::span<const std::string_view> value_members) {
  auto read = args.read_members(text_member, value_members);
  if (read) return std::move(*read);
  reply(read.error());
  return std::nullopt;
}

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
  // One scan that builds nothing but the members below, whatever else the message holds.
  auto message = read_page_message(body);
  if (!message) return;
  // A missing key, or one that is not text, is a wrong key like any other.
  const auto& key = message->key;
  const auto& command = message->command;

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
  if (!command || !message->callback || !message->error) return;

  auto reply = std::make_shared<Reply>(app, window, *message->callback, *message->error, *command);
  CommandCall call;
  call.app = app;
  call.window = window;
  call.webview_label = window->label();
  call.reply = [reply](Result<json> result) { reply->send(std::move(result)); };

  if (const auto* refused = std::get_if<permissions::Refused>(&decision)) return call.reply(make_error(refused->text));

  // The limits on the arguments are refusals of the handler that reads them, after every answer
  // the command and the caller decide. A stand-in's mark can only ever turn a call into a refusal.
  if (message->arguments_too_long) {
    call.args = CallArguments(make_error(too_long_text(*command)));
  } else if (message->too_deep) {
    call.args = CallArguments(make_error(too_deep_text(*command)));
  } else {
    auto text = std::make_shared<const std::string>(body);
    call.args = CallArguments(
        [text, name = *command]() -> Result<json> {
          if (auto args = read_page_arguments(*text)) return std::move(*args);
          return make_error(too_deep_text(name));
        },
        [text, name = *command](std::string_view text_member,
                                std::span<const std::string_view> value_members) -> Result<ArgumentMembers> {
          if (auto members = read_page_argument_members(*text, text_member, value_members)) return std::move(*members);
          return make_error(too_deep_text(name));
        });
  }

  auto& admitted = std::get<permissions::Admitted>(decision);
  call.grants = std::move(admitted.grants);
  if (const auto* service = std::get_if<permissions::ServiceRoute>(&admitted.route)) {
    const std::string plugin(service->plugin);
    call.command = std::string(service->command);
    return run_service_command(app, plugin, call);
  }
  call.command = *command;
  if (app->invoke_handler && app->invoke_handler(call)) return;
  call.reply(make_error(permissions::command_not_found_text(*command)));
}

std::string event_delivery_script(const std::string& event, std::uint64_t listener_id, const std::string& payload_json) {
  return "window.__halvix_bridge && window.__halvix_bridge.deliver(" + js_value(json(event)) + "," +
         std::to_string(listener_id) + "," + (payload_json.empty() ? std::string("null") : payload_json) + ");";
}

}  // namespace halvix::platform
