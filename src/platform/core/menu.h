// The menu model: plain values built by the shell and rendered by a backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/base/result.h"

namespace halvix::platform {

enum class StandardItem {
  About, Separator, Hide, HideOthers, ShowAll, Quit,
  Undo, Redo, Cut, Copy, Paste, SelectAll,
  Fullscreen, Minimize, Maximize, CloseWindow,
};
std::string_view standard_item_name(StandardItem item);

// "CmdOrCtrl+Shift+H" and the like. On this desktop Cmd, CmdOrCtrl and Ctrl all mean Control.
struct Accelerator {
  bool control = false, shift = false, alt = false, super = false;
  std::string key;  // lower-case key name: "r", "h", "f11", "plus", ...
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};
std::optional<Accelerator> parse_accelerator(std::string_view text);

struct CustomItem {
  std::string id;
  std::string title;
  bool enabled = true;
  std::optional<Accelerator> accelerator;  // none when the text does not parse
};

struct MenuItem {
  std::variant<StandardItem, CustomItem> kind;
};

struct Submenu {
  std::string title;
  bool enabled = true;
  std::vector<MenuItem> items;
};

struct MenuBar {
  std::vector<Submenu> submenus;
};

}  // namespace halvix::platform
