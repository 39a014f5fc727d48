// The core services every application has: app, event, image, menu, path, resources, webview and
// window. The event service keeps the listeners that emit_to_window delivers to.
#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "platform/core/app_core.h"
#include "platform/core/services.h"

namespace halvix::platform {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 8> kCoreServices = {"app",       "event",   "image",  "menu",
                                                           "path",      "resources", "webview", "window"};

std::optional<std::string> string_member(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Event names: letters, digits, "-", "/", ":" and "_", as the delivery script and listeners expect.
bool valid_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<std::string> event_name(const json& args) {
  auto name = string_member(args, "event");
  if (!name || !valid_event_name(*name)) return make_error("invalid event name");
  return *name;
}

void listen(CommandCall& call) {
  const json* args = call.arguments();
  if (!args) return;
  auto name = event_name(*args);
  if (!name) return call.reply(name.error());
  std::uint64_t id = 0;
  {
    std::lock_guard lock(call.app->listeners_mutex);
    id = call.app->next_listener_id++;
    call.app->event_listeners.push_back(EventListener{call.window->label(), *name, id});
  }
  call.reply(json(id));
}

void unlisten(CommandCall& call) {
  const json* args = call.arguments();
  if (!args) return;
  auto name = event_name(*args);
  if (!name) return call.reply(name.error());
  auto id = args->is_object() ? args->find("eventId") : args->end();
  if (id == args->end() || !id->is_number_unsigned()) return call.reply(make_error("invalid event id"));
  const auto wanted = id->get<std::uint64_t>();
  {
    // A page removes only listeners of its own window.
    std::lock_guard lock(call.app->listeners_mutex);
    std::erase_if(call.app->event_listeners, [&](const EventListener& l) {
      return l.id == wanted && l.event == *name && l.window_label == call.window->label();
    });
  }
  call.reply(json(nullptr));
}

void emit(CommandCall& call, bool to_target) {
  // The payload only passes through to the pages: read as text, never built.
  static constexpr std::array<std::string_view, 2> kRead = {"event", "target"};
  auto members = call.argument_members("payload", kRead);
  if (!members) return;
  const json* args = &members->values;
  auto name = event_name(*args);
  if (!name) return call.reply(name.error());
  std::vector<std::string> labels;
  if (to_target) {
    // The target: a window label, or an object with one.
    const json target = args->is_object() ? args->value("target", json()) : json();
    std::optional<std::string> label;
    if (target.is_string()) label = target.get<std::string>();
    else label = string_member(target, "label");
    if (!label) return call.reply(make_error("invalid event target"));
    labels.push_back(*label);
  } else {
    for (const auto& w : all_windows(call.app))
      if (std::find(labels.begin(), labels.end(), w->label()) == labels.end()) labels.push_back(w->label());
  }
  for (std::size_t i = 0; i < labels.size(); ++i) {
    std::string payload = i + 1 < labels.size() ? members->text : std::move(members->text);
    if (auto sent = emit_to_window(call.app, *name, labels[i], std::move(payload)); !sent) return call.reply(sent.error());
  }
  call.reply(json(nullptr));
}

void event_command(CommandCall& call) {
  if (call.command == "listen") return listen(call);
  if (call.command == "unlisten") return unlisten(call);
  if (call.command == "emit") return emit(call, false);
  if (call.command == "emit_to") return emit(call, true);
  call.reply(make_error(not_available_text("event", call.command)));
}

void app_command(CommandCall& call) {
  const BuiltInContext& context = app_context(call.app);
  if (call.command == "version") return call.reply(json(context.package.version.to_string()));
  if (call.command == "name") return call.reply(json(context.package.name));
  if (call.command == "identifier") return call.reply(json(context.config.identifier));
  call.reply(make_error(not_available_text("app", call.command)));
}

void window_command(CommandCall& call) {
  if (call.command == "title") {
    // Titles are set when a window is made and never change, so the configured one is current.
    for (const auto& settings : app_context(call.app).config.windows)
      if (settings.label == call.window->label()) return call.reply(json(settings.title));
    return call.reply(make_error("the title of window " + call.window->label() + " is not known"));
  }
  // Windows here carry their own system decorations; there is nothing for a page to drag.
  if (call.command == "start_dragging") return call.reply(json(nullptr));
  call.reply(make_error(not_available_text("window", call.command)));
}

}  // namespace

std::span<const std::string_view> core_service_names() { return kCoreServices; }

bool is_core_service(std::string_view plugin) {
  return std::find(kCoreServices.begin(), kCoreServices.end(), plugin) != kCoreServices.end();
}

void run_core_command(std::string_view plugin, CommandCall& call) {
  if (plugin == "event") return event_command(call);
  if (plugin == "app") return app_command(call);
  if (plugin == "window") return window_command(call);
  call.reply(make_error(not_available_text(plugin, call.command)));
}

}  // namespace halvix::platform
