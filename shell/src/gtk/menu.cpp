/*
 * Builds a GTK menu bar whose items carry plain function pointers as actions. Every item shares
 * one heap record of window, web view and package; that record belongs to the bar and is deleted
 * with it. Item titles are stored with '&' access-key marks and converted to GTK underline
 * mnemonics when each item is made. Accelerators go into the caller's group. The Help submenu gets
 * no items and is made insensitive.
 */
#include "gtk/menu.hpp"

#include <string>

namespace shell {

// Each '_' is doubled so GTK shows it literally, '&&' yields one '&', and a lone '&' becomes '_'.
// Example: "R&&D_x" gives "R&D__x", and a trailing '&' gives a trailing '_'.
std::string gtk_mnemonic(std::string_view stored_title) {
  std::string out;
  for (std::size_t i = 0; i < stored_title.size(); ++i) {
    const char c = stored_title[i];
    if (c == '_') out += "__";
    else if (c == '&' && i + 1 < stored_title.size() && stored_title[i + 1] == '&') {
      out += '&';
      ++i;
    } else if (c == '&') out += '_';
    else out += c;
  }
  return out;
}

namespace {

// Read by every item's activate handler. package points at the caller's PackageInfo rather than
// holding a copy, and is read when About runs.
struct MenuTargets {
  GtkWindow* window;
  WebKitWebView* view;
  const PackageInfo* package;
};

using Action = void (*)(MenuTargets&);

// A key of 0 adds no accelerator. The action pointer is stored on the item as object data and read
// back at activation; an item without one does nothing.
GtkWidget* add_item(GtkWidget* menu, std::string_view title, GtkAccelGroup* accel, guint key, GdkModifierType mods,
                    Action action, MenuTargets* targets) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(gtk_mnemonic(title).c_str());
  if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  // The action rides on the item itself so one callback serves every item.
  g_object_set_data(G_OBJECT(item), "shell-action", reinterpret_cast<gpointer>(action));
  // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
  // needs.
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
                     auto act = reinterpret_cast<Action>(g_object_get_data(G_OBJECT(self), "shell-action"));
                     if (act) act(*static_cast<MenuTargets*>(data));
                   }),
                   targets);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// The title is a plain label, not a mnemonic, so an '&' or '_' in it shows as is.
GtkWidget* add_submenu(GtkWidget* bar, std::string_view title) {
  GtkWidget* top = gtk_menu_item_new_with_label(std::string(title).c_str());
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

// A submenu without items would still pop up as an empty box: its title stays in the
// bar, insensitive, and opens nothing.
void close_if_empty(GtkWidget* menu) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  if (!items) gtk_widget_set_sensitive(gtk_menu_get_attach_widget(GTK_MENU(menu)), FALSE);
  g_list_free(items);
}

void edit(MenuTargets& t, const char* command) { webkit_web_view_execute_editing_command(t.view, command); }

}  // namespace

// targets is handed to the bar as object data with a destroy function, so its lifetime follows the
// bar's.
GtkWidget* build_app_menu(const PackageInfo& package, GtkWindow* window, WebKitWebView* view, GtkAccelGroup* accel) {
  auto* targets = new MenuTargets{window, view, &package};
  GtkWidget* bar = gtk_menu_bar_new();
  g_object_set_data_full(G_OBJECT(bar), "shell-targets", targets,
                         [](gpointer p) { delete static_cast<MenuTargets*>(p); });
  const auto ctrl = GDK_CONTROL_MASK;
  const auto none = static_cast<GdkModifierType>(0);
  const std::string& name = package.name;

  GtkWidget* app = add_submenu(bar, name);
  add_item(
      app, "About " + name, accel, 0, none,
      [](MenuTargets& t) {
        // Without a logo the panel looks up a themed icon by the program's name, which no
        // theme has: it would draw the missing-image mark. The window's own icon is the mark.
        gtk_show_about_dialog(t.window, "program-name", t.package->name.c_str(), "version", t.package->version.c_str(),
                              "logo", gtk_window_get_icon(t.window), nullptr);
      },
      targets);
  add_separator(app);
  // "Services" and "Hide Others" have no counterpart on this desktop.
  add_item(
      app, "Hide " + name, accel, 0, none, [](MenuTargets& t) { gtk_window_iconify(t.window); }, targets);
  add_separator(app);
  // gtk_main_quit ends the main loop of the whole process, not just this window.
  add_item(
      app, "Quit " + name, accel, GDK_KEY_q, ctrl, [](MenuTargets&) { gtk_main_quit(); }, targets);

  GtkWidget* file = add_submenu(bar, "File");
  add_item(
      file, "C&lose Window", accel, GDK_KEY_w, ctrl, [](MenuTargets& t) { gtk_window_close(t.window); }, targets);

  GtkWidget* edit_menu = add_submenu(bar, "Edit");
  add_item(
      edit_menu, "Undo", accel, GDK_KEY_z, ctrl, [](MenuTargets& t) { edit(t, WEBKIT_EDITING_COMMAND_UNDO); }, targets);
  // Redo shares Z with Undo and is told apart by Shift.
  add_item(
      edit_menu, "Redo", accel, GDK_KEY_z, static_cast<GdkModifierType>(ctrl | GDK_SHIFT_MASK),
      [](MenuTargets& t) { edit(t, WEBKIT_EDITING_COMMAND_REDO); }, targets);
  add_separator(edit_menu);
  add_item(
      edit_menu, "Cu&t", accel, GDK_KEY_x, ctrl, [](MenuTargets& t) { edit(t, WEBKIT_EDITING_COMMAND_CUT); }, targets);
  add_item(
      edit_menu, "&Copy", accel, GDK_KEY_c, ctrl, [](MenuTargets& t) { edit(t, WEBKIT_EDITING_COMMAND_COPY); },
      targets);
  add_item(
      edit_menu, "&Paste", accel, GDK_KEY_v, ctrl, [](MenuTargets& t) { edit(t, WEBKIT_EDITING_COMMAND_PASTE); },
      targets);
  add_item(
      edit_menu, "Select &All", accel, GDK_KEY_a, ctrl,
      [](MenuTargets& t) { edit(t, WEBKIT_EDITING_COMMAND_SELECT_ALL); }, targets);

  GtkWidget* view_menu = add_submenu(bar, "View");
  add_item(
      view_menu, "Toggle Full Screen", accel, GDK_KEY_F11, none,
      [](MenuTargets& t) {
        GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(t.window));
        // w is null before the window is realized; in that case the window is asked to go full
        // screen.
        if (w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(t.window);
        else gtk_window_fullscreen(t.window);
      },
      targets);

  GtkWidget* window_menu = add_submenu(bar, "Window");
  add_item(
      window_menu, "&Minimize", accel, GDK_KEY_m, ctrl, [](MenuTargets& t) { gtk_window_iconify(t.window); }, targets);
  add_item(
      window_menu, "Zoom", accel, 0, none,
      [](MenuTargets& t) {
        // Zoom toggles between maximized and restored.
        if (gtk_window_is_maximized(t.window)) gtk_window_unmaximize(t.window);
        else gtk_window_maximize(t.window);
      },
      targets);
  add_separator(window_menu);
  // The File menu's item already carries the key; one accelerator per key.
  add_item(
      window_menu, "C&lose Window", accel, 0, none, [](MenuTargets& t) { gtk_window_close(t.window); }, targets);

  // Help gets no items, so close_if_empty always leaves its title insensitive.
  close_if_empty(add_submenu(bar, "Help"));
  return bar;
}

}  // namespace shell
