// The application menu as a GtkMenuBar with accelerators; standard items act as this desktop does.
#include <array>

#include "platform/gtk/gtk_internal.h"

namespace halvix::platform::gtk {
namespace {

// How a standard item is labelled and bound: `mnemonic` marks its access key with an underscore,
// and a `key` of 0 means it gets no accelerator. An inert item is built disabled, with no handler.
struct StandardLook {
  const char* mnemonic;
  guint key;
  GdkModifierType mods;
  bool inert;  // no meaning on this desktop
};

// Maps each standard item to its look. A value the switch does not list falls through to an empty,
// inert look, so `build_item` turns it into a disabled item with no action.
StandardLook look(StandardItem item) {
  constexpr auto ctrl = GDK_CONTROL_MASK;
  constexpr auto none = static_cast<GdkModifierType>(0);
  switch (item) {
    case StandardItem::About: return {"_About", 0, none, false};
    case StandardItem::Separator: return {"", 0, none, false};
    case StandardItem::Hide: return {"_Hide", 0, none, true};
    case StandardItem::HideOthers: return {"Hide _Others", 0, none, true};
    case StandardItem::ShowAll: return {"Show _All", 0, none, true};
    case StandardItem::Quit: return {"_Quit", GDK_KEY_q, ctrl, false};
    case StandardItem::Undo: return {"_Undo", GDK_KEY_z, ctrl, false};
    // Undo and Redo share the Z key and differ only by Shift, so both can be bound to the same
    // window without a clash.
    case StandardItem::Redo: return {"_Redo", GDK_KEY_z, static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK), false};
    case StandardItem::Cut: return {"Cu_t", GDK_KEY_x, ctrl, false};
    case StandardItem::Copy: return {"_Copy", GDK_KEY_c, ctrl, false};
    case StandardItem::Paste: return {"_Paste", GDK_KEY_v, ctrl, false};
    case StandardItem::SelectAll: return {"Select _All", GDK_KEY_a, ctrl, false};
    case StandardItem::Fullscreen: return {"_Fullscreen", GDK_KEY_F11, none, false};
    case StandardItem::Minimize: return {"Mi_nimize", GDK_KEY_m, ctrl, false};
    case StandardItem::Maximize: return {"_Maximize", 0, none, false};
    case StandardItem::CloseWindow: return {"_Close Window", GDK_KEY_w, ctrl, false};
  }
  return {"", 0, none, true};
}

// Turns an accelerator key name into a GDK keyval. Named keys are checked first, then function
// keys, then a single character. Anything else yields `GDK_KEY_VoidSymbol`, which
// `add_accelerator` skips, so an unknown name leaves the item without a shortcut.
guint keyval_for(const std::string& key) {
  static constexpr std::array<std::pair<std::string_view, guint>, 15> kNamed{{
      {"plus", GDK_KEY_plus}, {"space", GDK_KEY_space}, {"tab", GDK_KEY_Tab}, {"enter", GDK_KEY_Return},
      {"escape", GDK_KEY_Escape}, {"backspace", GDK_KEY_BackSpace}, {"delete", GDK_KEY_Delete}, {"up", GDK_KEY_Up},
      {"down", GDK_KEY_Down}, {"left", GDK_KEY_Left}, {"right", GDK_KEY_Right}, {"home", GDK_KEY_Home},
      {"end", GDK_KEY_End}, {"pageup", GDK_KEY_Page_Up}, {"pagedown", GDK_KEY_Page_Down},
  }};
  for (const auto& [name, value] : kNamed)
    if (name == key) return value;
  // For example, "f5" becomes "F5" and then the F5 keyval. A plain "f" has size 1 and falls
  // through to the letter case. A name GDK does not know, such as "fx", comes back as
  // `GDK_KEY_VoidSymbol`.
  if (key.size() >= 2 && key[0] == 'f') return gdk_keyval_from_name(("F" + key.substr(1)).c_str());
  // The cast keeps a byte above 127 from turning negative. A multi-byte UTF-8 character has a size
  // above 1, so it never gets here and ends as `GDK_KEY_VoidSymbol`.
  if (key.size() == 1) return gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]));
  return GDK_KEY_VoidSymbol;
}

GdkModifierType modifiers_for(const Accelerator& a) {
  int mods = 0;
  if (a.control) mods |= GDK_CONTROL_MASK;
  if (a.shift) mods |= GDK_SHIFT_MASK;
  if (a.alt) mods |= GDK_MOD1_MASK;
  if (a.super) mods |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mods);
}

void add_accelerator(GtkWidget* item, GtkAccelGroup* accel, guint key, GdkModifierType mods) {
  // A key of 0 comes from standard items without a shortcut; `GDK_KEY_VoidSymbol` comes from
  // custom keys that `keyval_for` could not resolve.
  if (key == 0 || key == GDK_KEY_VoidSymbol) return;
  // The key is lowercased so that "A" and "a" bind alike. Shift is expressed only through `mods`,
  // never through the case of the key.
  gtk_widget_add_accelerator(item, "activate", accel, gdk_keyval_to_lower(key), mods, GTK_ACCEL_VISIBLE);
}

// What an item's "activate" needs: the window whose menu it is, and what it stands for.
struct ItemAction {
  WindowRecord* owner;
  std::optional<StandardItem> standard;
  std::string custom_id;
};

void run_standard(WindowRecord& owner, StandardItem item) {
  GtkBackend& backend = *owner.backend;
  // Quit is handled before any target window is looked up, so it still works when no window can be
  // targeted.
  if (item == StandardItem::Quit) {
    backend.request_exit(0);
    return;
  }
  // The command acts on the window the backend picks for this owner. If it has none, or that
  // window is no longer alive, the command does nothing.
  WindowRecord* target = backend.target_window(&owner);
  if (!target || !target->alive()) return;
  switch (item) {
    case StandardItem::About:
      gtk_show_about_dialog(target->window, nullptr, nullptr);  // the program's defaults
      break;
    case StandardItem::Undo: webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardItem::Redo: webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardItem::Cut: webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::Copy: webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::Paste: webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::SelectAll:
      webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::Fullscreen:
      // The choice between fullscreen and unfullscreen rests on the record's `fullscreen` flag,
      // not on a query to GTK.
      if (target->fullscreen)
        gtk_window_unfullscreen(target->window);
      else
        gtk_window_fullscreen(target->window);
      break;
    case StandardItem::Minimize: gtk_window_iconify(target->window); break;
    case StandardItem::Maximize:
      if (gtk_window_is_maximized(target->window))
        gtk_window_unmaximize(target->window);
      else
        gtk_window_maximize(target->window);
      break;
    case StandardItem::CloseWindow: gtk_window_close(target->window); break;
    // Separator and the inert items are never connected to a handler, so they only reach this
    // branch if their looks change.
    default: break;
  }
}

void on_activate(GtkMenuItem*, gpointer data) {
  auto& action = *static_cast<ItemAction*>(data);
  if (action.standard) {
    run_standard(*action.owner, *action.standard);
    return;
  }
  auto on_custom = action.owner->backend->on_custom();  // a copy: the handler may replace the menu
  if (on_custom) on_custom(action.custom_id);
}

void connect(GtkWidget* item, ItemAction action) {
  // The destroy notifier frees the heap `ItemAction` when the handler goes away, for example when
  // `install_menu` destroys the old bar. Each item therefore owns exactly one action.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemAction(std::move(action)),
                        [](gpointer p, GClosure*) { delete static_cast<ItemAction*>(p); }, static_cast<GConnectFlags>(0));
}

GtkWidget* build_item(WindowRecord& owner, const MenuItem& item) {
  if (const auto* standard = std::get_if<StandardItem>(&item.kind)) {
    // Separators get neither an accelerator nor a handler.
    if (*standard == StandardItem::Separator) return gtk_separator_menu_item_new();
    StandardLook l = look(*standard);
    GtkWidget* widget = gtk_menu_item_new_with_mnemonic(l.mnemonic);
    if (l.inert) {
      gtk_widget_set_sensitive(widget, FALSE);
      return widget;
    }
    add_accelerator(widget, owner.accel, l.key, l.mods);
    // A standard item carries an empty `custom_id`; `on_activate` only reads `custom_id` when
    // `standard` is empty.
    connect(widget, ItemAction{&owner, *standard, {}});
    return widget;
  }
  const auto& custom = std::get<CustomItem>(item.kind);
  GtkWidget* widget = gtk_menu_item_new_with_label(custom.title.c_str());
  gtk_widget_set_sensitive(widget, custom.enabled);
  if (custom.accelerator)
    add_accelerator(widget, owner.accel, keyval_for(custom.accelerator->key), modifiers_for(*custom.accelerator));
  connect(widget, ItemAction{&owner, std::nullopt, custom.id});
  return widget;
}

}  // namespace

// Can be called again on the same record. Each call discards the previous bar and accelerator
// group before building new ones, so accelerators never pile up.
void install_menu(WindowRecord& record, const MenuBar& menu) {
  if (!record.alive()) return;
  // Destroying the old bar also disconnects its item handlers, which deletes their `ItemAction`s.
  if (record.menu_bar) gtk_widget_destroy(record.menu_bar);
  if (record.accel) {
    // The old group is detached first so its accelerators stop firing, and then the record's own
    // reference to it is dropped.
    gtk_window_remove_accel_group(record.window, record.accel);
    g_object_unref(record.accel);
  }
  // From here on, the record and the window each hold a reference to the new group.
  record.accel = gtk_accel_group_new();
  gtk_window_add_accel_group(record.window, record.accel);

  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& submenu : menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    // Giving each submenu the group lets GTK show the item accelerators beside their labels.
    gtk_menu_set_accel_group(GTK_MENU(items), record.accel);
    for (const auto& item : submenu.items) gtk_menu_shell_append(GTK_MENU_SHELL(items), build_item(record, item));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_widget_set_sensitive(top, submenu.enabled);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  gtk_box_pack_start(record.box, bar, FALSE, FALSE, 0);
  // The bar is packed last but then moved to index 0, so it sits above the other children of the
  // window's box.
  gtk_box_reorder_child(record.box, bar, 0);
  gtk_widget_show_all(bar);
  // The bar is stored so that the next call to `install_menu` can destroy it.
  record.menu_bar = bar;
}

}  // namespace halvix::platform::gtk
