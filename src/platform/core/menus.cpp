// Menu construction, accelerators and the application menu.
#include <algorithm>
#include <cctype>

#include "platform/core/app_core.h"

namespace halvix::platform {

// Gives the enumerator's own spelling for each standard item.
std::string_view standard_item_name(StandardItem item) {
  switch (item) {
    case StandardItem::About: return "About";
    case StandardItem::Separator: return "Separator";
    case StandardItem::Hide: return "Hide";
    case StandardItem::HideOthers: return "HideOthers";
    case StandardItem::ShowAll: return "ShowAll";
    case StandardItem::Quit: return "Quit";
    case StandardItem::Undo: return "Undo";
    case StandardItem::Redo: return "Redo";
    case StandardItem::Cut: return "Cut";
    case StandardItem::Copy: return "Copy";
    case StandardItem::Paste: return "Paste";
    case StandardItem::SelectAll: return "SelectAll";
    case StandardItem::Fullscreen: return "Fullscreen";
    case StandardItem::Minimize: return "Minimize";
    case StandardItem::Maximize: return "Maximize";
    case StandardItem::CloseWindow: return "CloseWindow";
  }
  // Reached only for a value that names no enumerator.
  return "";
}

// The whole text is lower-cased first, so "CmdOrCtrl+Shift+H" and "cmdorctrl+shift+h" parse alike.
// Every token before the last must be a modifier, and the last is the key. For example, "Ctrl++"
// gives the token "ctrl" and then the rest "+", which becomes the key "+".
std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  std::string lower;
  for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string_view rest = lower;
  while (true) {
    // Searching from the second character keeps a leading "+" inside the token, which is how "+"
    // can be the key.
    auto plus = rest.find('+', 1);  // a lone "+" key is allowed last
    std::string_view token = rest.substr(0, plus);
    // Empty text, or text ending just after a modifier's "+", leaves nothing here.
    if (token.empty()) return std::nullopt;
    if (plus == std::string_view::npos) {
      acc.key = std::string(token);
      break;
    }
    if (token == "cmdorctrl" || token == "commandorcontrol" || token == "cmd" || token == "command" ||
        token == "ctrl" || token == "control")
      acc.control = true;
    else if (token == "shift")
      acc.shift = true;
    else if (token == "alt" || token == "option")
      acc.alt = true;
    else if (token == "super" || token == "meta")
      acc.super = true;
    else
      return std::nullopt;
    // Skips the token and its "+" separator.
    rest.remove_prefix(plus + 1);
  }
  // The key must be one printable character, an "f" followed by digits such as "f11", or one of
  // the named keys below. A bare "f" passes as a single character.
  bool single = acc.key.size() == 1 && std::isprint(static_cast<unsigned char>(acc.key[0]));
  bool function_key = acc.key.size() >= 2 && acc.key[0] == 'f' &&
                      std::all_of(acc.key.begin() + 1, acc.key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
  static constexpr std::string_view kNamed[] = {"plus", "space", "tab", "enter", "escape", "backspace", "delete",
                                                "up", "down", "left", "right", "home", "end", "pageup", "pagedown"};
  bool named = std::find(std::begin(kNamed), std::end(kNamed), acc.key) != std::end(kNamed);
  if (!single && !function_key && !named) return std::nullopt;
  return acc;
}

Result<MenuItem> standard_menu_item(const AppHandle&, StandardItem item) { return MenuItem{item}; }

Result<MenuItem> custom_menu_item(const AppHandle&, std::string id, std::string title, bool enabled,
                                  std::string_view accelerator) {
  return MenuItem{CustomItem{std::move(id), std::move(title), enabled, parse_accelerator(accelerator)}};
}

Result<Submenu> make_submenu(const AppHandle&, std::string title, std::vector<MenuItem> items) {
  return Submenu{std::move(title), true, std::move(items)};
}

Result<MenuBar> make_menu_bar(const AppHandle&, std::vector<Submenu> submenus) { return MenuBar{std::move(submenus)}; }

// The backend installs the menu first, and the stored menu is replaced only when that succeeds.
// The previous menu is returned, which is none on the first call. The callback holds only a weak
// pointer, so it does not keep the app alive, and a click after the app is gone does nothing.
Result<std::optional<MenuBar>> set_application_menu(const AppHandle& app, MenuBar menu) {
  std::weak_ptr<AppCore> weak = app;
  auto on_custom = [weak](const std::string& id) {
    auto a = weak.lock();
    if (!a) return;
    // Iterating a copy keeps a listener added during dispatch from disturbing the loop. The added
    // listener is first called on the next event.
    auto listeners = a->menu_listeners;  // a listener may add another
    for (auto& l : listeners) l(a, id);
  };
  if (auto r = app->backend->set_application_menu(menu, on_custom); !r) return r.error();
  std::optional<MenuBar> previous = std::move(app->menu);
  app->menu = std::move(menu);
  return previous;
}

std::optional<MenuBar> current_application_menu(const AppHandle& app) { return app->menu; }

// Listeners are called in the order they were added.
void add_menu_event_listener(const AppHandle& app, std::function<void(const AppHandle&, const std::string&)> listener) {
  app->menu_listeners.push_back(std::move(listener));
}

}  // namespace halvix::platform
