/*
 * Creates the web view and the top-level window that holds it, both from a WindowRecord. The view
 * gets two document-start scripts limited to the origin's pages, the sender's in a world of its
 * own. Its settings keep developer extras, script clipboard access and hardware acceleration off.
 * The window takes the record's flags, size limits and icon and stacks the menu bar above the
 * view. Its key handling lets the page see keys before the menu's accelerators. The view made by
 * create_web_view is passed to create_window, which packs it and hands it to the menu's actions.
 */
#include "gtk/window.hpp"

#include "core/glib_handles.hpp"
#include "gtk/menu.hpp"

namespace shell {

namespace {

// No hints are set when none of the four limits is given. A missing minimum side becomes 0 and a
// missing maximum side G_MAXINT; for example, max_width 800 alone gives a maximum of 800 by
// G_MAXINT.
void set_geometry(GtkWindow* window, const WindowRecord& record) {
  if (!record.min_width && !record.min_height && !record.max_width && !record.max_height) return;
  GdkGeometry geometry{};
  int hints = 0;
  if (record.min_width || record.min_height) {
    geometry.min_width = static_cast<gint>(record.min_width.value_or(0));
    geometry.min_height = static_cast<gint>(record.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (record.max_width || record.max_height) {
    geometry.max_width = static_cast<gint>(record.max_width.value_or(G_MAXINT));
    geometry.max_height = static_cast<gint>(record.max_height.value_or(G_MAXINT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
}

void set_icon(GtkWindow* window, const ApplicationContext& app) {
  // The pixels must be exactly width × height × 4 bytes of 8-bit RGBA; a 32×32 icon needs 4096
  // bytes, and any other size leaves the window without an icon.
  if (app.window_icon_rgba.size() != std::size_t{app.window_icon_width} * app.window_icon_height * 4) return;
  // The pixbuf refers to the stored pixels; nothing is copied.
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
      app.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(app.window_icon_width),
      static_cast<int>(app.window_icon_height), static_cast<int>(app.window_icon_width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, icon.get());
}

// The page sees keys before the menu's accelerators, so its own Ctrl+A/C/V/Z
// work; keys it leaves alone come back here and reach the menu.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(widget);
  GtkWidget* focus = gtk_window_get_focus(window);
  // Keys reach the page first only while the view has focus; otherwise FALSE leaves GTK's default
  // order, accelerators first.
  if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
  // If the focused view leaves the key alone, the menu's accelerators get it. TRUE in either case
  // keeps GTK's default handler from acting on the key a second time.
  if (gtk_window_propagate_key_event(window, event)) return TRUE;
  gtk_window_activate_key(window, event);
  return TRUE;
}

}  // namespace

WebKitWebView* create_web_view(WebKitWebContext* context, const WindowRecord& record, const std::string& page_script,
                               const std::string& sender_script, const std::string& origin) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // This pattern limits both scripts to documents under the app's origin.
  const std::string allow = origin + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  if (!page_script.empty()) {
    GlibHandle<WebKitUserScript, webkit_user_script_unref> user_script(
        webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
  }
  // The sender holds the page key: the top frame only, and a world of its own
  // whose variables no script of the page's world can read.
  if (!sender_script.empty()) {
    GlibHandle<WebKitUserScript, webkit_user_script_unref> user_script(webkit_user_script_new_for_world(
        sender_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        kSenderWorld, allow_list, nullptr));
    webkit_user_content_manager_add_script(content.get(), user_script.get());
  }

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  // With JavaScript disabled in the record, neither user script runs.
  webkit_settings_set_enable_javascript(settings.get(), !record.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // Scripts reach the clipboard only through the user's own keys and menu.
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
  if (record.user_agent) webkit_settings_set_user_agent(settings.get(), record.user_agent->c_str());
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The automation property is set only in builds that define SHELL_AUTOMATION.
  return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                      content.get(), "settings", settings.get(),
#ifdef SHELL_AUTOMATION
                                      "is-controlled-by-automation", TRUE,
#endif
                                      nullptr));
}

GtkWidget* create_window(const WindowRecord& record, const ApplicationContext& app, WebKitWebView* view) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_widget_set_name(widget, record.label.c_str());
  gtk_window_set_title(window, record.title.c_str());
  gtk_window_set_resizable(window, record.resizable);
  gtk_window_set_decorated(window, record.decorations);
  gtk_window_set_deletable(window, record.closable);
  gtk_window_set_keep_above(window, record.always_on_top);
  gtk_window_set_keep_below(window, record.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, record.skip_taskbar);
  gtk_window_set_accept_focus(window, record.focusable);
  gtk_window_set_focus_on_map(window, record.focus);
  if (record.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // The window is moved only when both coordinates are given.
  if (record.x && record.y) gtk_window_move(window, static_cast<gint>(*record.x), static_cast<gint>(*record.y));
  set_geometry(window, record);
  set_icon(window, app);

  GObjectPtr<GtkAccelGroup> accel(gtk_accel_group_new());
  gtk_window_add_accel_group(window, accel.get());
  // The window keeps its own reference to the group, so the local one can be released at return.
  GtkWidget* menu = build_app_menu(app.package, window, view, accel.get());

  // The configured size is the page's: the menu bar sits on top of it, not inside it.
  gint menu_height = 0;
  gtk_widget_show_all(menu);
  // The menu is shown first so that its preferred height is known. For example, an 800×600 page
  // under a 24-pixel bar gives a default size of 800×624.
  gtk_widget_get_preferred_height(menu, nullptr, &menu_height);
  gtk_window_set_default_size(window, static_cast<gint>(record.width), static_cast<gint>(record.height) + menu_height);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The menu keeps its natural height and the view takes all remaining space.
  gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(&on_key_press), nullptr);
  return widget;
}

}  // namespace shell
