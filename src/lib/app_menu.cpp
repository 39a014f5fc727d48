// Building the application menu and acting on its own items.
#include "lib/app_menu.h"

#include <initializer_list>
#include <vector>

namespace halvix::shell {
namespace {

using platform::MenuItem;
using platform::StandardItem;

// Items follow the order of `kinds`, and the first item that fails to build aborts the whole list
// with its error.
Result<std::vector<MenuItem>> standard_items(const platform::AppHandle& app, std::initializer_list<StandardItem> kinds) {
  std::vector<MenuItem> items;
  for (StandardItem kind : kinds) {
    auto item = platform::standard_menu_item(app, kind);
    if (!item) return item.error();
    items.push_back(std::move(*item));
  }
  return items;
}

Result<platform::Submenu> standard_submenu(const platform::AppHandle& app, std::string title,
                                           std::initializer_list<StandardItem> kinds) {
  auto items = standard_items(app, kinds);
  if (!items) return items.error();
  return platform::make_submenu(app, std::move(title), std::move(*items));
}

Result<platform::Submenu> view_submenu(const platform::AppHandle& app, const std::optional<url::Url>& app_url) {
  // Created in this order whether or not they are shown.
  auto reload = platform::custom_menu_item(app, "reload", "Reload", true, "CmdOrCtrl+R");
  if (!reload) return reload.error();
  auto home = platform::custom_menu_item(app, "home", "Home", true, "CmdOrCtrl+Shift+H");
  if (!home) return home.error();
  auto fullscreen = platform::standard_menu_item(app, StandardItem::Fullscreen);
  if (!fullscreen) return fullscreen.error();
  // With no app address, View holds only Fullscreen; Home and Reload are created but dropped.
  if (!app_url) return platform::make_submenu(app, "View", {std::move(*fullscreen)});

  auto separator = platform::standard_menu_item(app, StandardItem::Separator);
  if (!separator) return separator.error();
  // The shown order (Home, Reload, separator, Fullscreen) differs from the creation order above.
  return platform::make_submenu(app, "View",
                                {std::move(*home), std::move(*reload), std::move(*separator), std::move(*fullscreen)});
}

}  // namespace

Result<void> install_app_menu(const platform::AppHandle& app, const std::string& package_name,
                              const std::optional<url::Url>& app_url) {
  // The first submenu is titled with the package name rather than a fixed word.
  auto app_submenu = standard_submenu(app, package_name,
                                      {StandardItem::About, StandardItem::Separator, StandardItem::Hide,
                                       StandardItem::HideOthers, StandardItem::ShowAll, StandardItem::Separator,
                                       StandardItem::Quit});
  if (!app_submenu) return app_submenu.error();
  auto edit = standard_submenu(app, "Edit",
                               {StandardItem::Undo, StandardItem::Redo, StandardItem::Separator, StandardItem::Cut,
                                StandardItem::Copy, StandardItem::Paste, StandardItem::SelectAll});
  if (!edit) return edit.error();
  auto view = view_submenu(app, app_url);
  if (!view) return view.error();
  auto window = standard_submenu(
      app, "Window", {StandardItem::Minimize, StandardItem::Maximize, StandardItem::Separator, StandardItem::CloseWindow});
  if (!window) return window.error();

  // The bar's order is fixed: the application submenu, then Edit, View and Window.
  auto bar = platform::make_menu_bar(app, {std::move(*app_submenu), std::move(*edit), std::move(*view), std::move(*window)});
  if (!bar) return bar.error();
  auto replaced = platform::set_application_menu(app, std::move(*bar));
  if (!replaced) return replaced.error();
  return ok();  // the replaced menu, if any, is released here
}

// Only the "home" and "reload" ids act; any other id, or a missing main window, does nothing.
void on_menu_event(const platform::AppHandle& app, const url::Url& app_url, const std::string& id) {
  auto main = platform::find_window_by_label(app, "main");
  if (!main) return;
  // Home goes to the configured address, never the first-run page.
  if (id == "home") (void)platform::navigate_window(main, app_url);
  // Reload runs as script in the page and its result is ignored, so the page reloads its current
  // address, not app_url.
  if (id == "reload") (void)platform::evaluate_script(main, "window.location.reload()");
}

}  // namespace halvix::shell
