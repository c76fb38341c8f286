// The standard application menu as GTK shows it. Needs a display; ctest runs
// it under Xvfb (host_menu) and the plain run skips it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/glib_handles.hpp"
#include "gtk/menu.hpp"

namespace {

struct Item {
  std::string label;  // "-" for a separator
  std::string accel;  // GTK's accelerator name, "" when none
};

std::vector<GtkWidget*> children(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  // GListPtr holds the list GTK returns, and the loop copies the widget pointers out of it.
  shell::GListPtr list(gtk_container_get_children(GTK_CONTAINER(shell)));
  for (GList* l = list.get(); l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  return out;
}

// Reads a top item's submenu as labels and accelerators, with each separator as "-". A closure's
// key is found by asking its accel group for the entry bound to that exact closure. An item with
// none keeps an empty accel, and with several the last one found wins.
std::vector<Item> items_of(GtkWidget* top) {
  std::vector<Item> out;
  GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top));
  for (GtkWidget* w : children(menu)) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      out.push_back({"-", ""});
      continue;
    }
    Item item{gtk_menu_item_get_label(GTK_MENU_ITEM(w)), ""};
    shell::GListPtr closures(gtk_widget_list_accel_closures(w));
    for (GList* c = closures.get(); c; c = c->next) {
      auto* closure = static_cast<GClosure*>(c->data);
      GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
      GtkAccelKey* key = gtk_accel_group_find(
          group, [](GtkAccelKey*, GClosure* candidate, gpointer wanted) -> gboolean { return candidate == wanted; },
          closure);
      if (!key) continue;
      item.accel = shell::GCharPtr(gtk_accelerator_name(key->accel_key, key->accel_mods)).get();
    }
    out.push_back(item);
  }
  return out;
}

TEST(AppMenu, StoredTitlesBecomeGtkMnemonics) {
  // & before a character becomes _, && becomes a literal &, and a literal _ is doubled so GTK does
  // not read it as a mnemonic.
  EXPECT_EQ(shell::gtk_mnemonic("C&lose Window"), "C_lose Window");
  EXPECT_EQ(shell::gtk_mnemonic("Select &All"), "Select _All");
  EXPECT_EQ(shell::gtk_mnemonic("Save_As && Quit"), "Save__As & Quit");
}

TEST(AppMenu, SixSubmenusWithTheStandardItems) {
  // gtk_init_check fails without a display, and the test is then skipped rather than failed.
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  shell::PackageInfo package;
  package.name = "harbourFox";
  package.version = "0.1.0";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  shell::GObjectPtr<GtkAccelGroup> accel(gtk_accel_group_new());
  GtkWidget* bar = shell::build_app_menu(package, GTK_WINDOW(window), WEBKIT_WEB_VIEW(view), accel.get());
  // The accel group given to build_app_menu is attached to the window.
  gtk_window_add_accel_group(GTK_WINDOW(window), accel.get());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  const auto tops = children(bar);
  std::vector<std::string> titles;
  for (GtkWidget* t : tops) titles.push_back(gtk_menu_item_get_label(GTK_MENU_ITEM(t)));
  EXPECT_EQ(titles, (std::vector<std::string>{"harbourFox", "File", "Edit", "View", "Window", "Help"}));
  // Checked after the titles so that a wrong count still shows the titles, and before tops is
  // indexed below.
  ASSERT_EQ(tops.size(), 6u);

  const auto check = [&](GtkWidget* top, const std::vector<Item>& expected) {
    const auto got = items_of(top);
    ASSERT_EQ(got.size(), expected.size()) << gtk_menu_item_get_label(GTK_MENU_ITEM(top));
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].label, expected[i].label);
      EXPECT_EQ(got[i].accel, expected[i].accel) << expected[i].label;
    }
  };
  // Only the File menu's Close Window has Primary+W; the Window menu's copy has no accelerator,
  // and Help has no items at all.
  check(tops[0],
        {{"About harbourFox", ""}, {"-", ""}, {"Hide harbourFox", ""}, {"-", ""}, {"Quit harbourFox", "<Primary>q"}});
  check(tops[1], {{"C_lose Window", "<Primary>w"}});
  check(tops[2], {{"Undo", "<Primary>z"},
                  {"Redo", "<Primary><Shift>z"},
                  {"-", ""},
                  {"Cu_t", "<Primary>x"},
                  {"_Copy", "<Primary>c"},
                  {"_Paste", "<Primary>v"},
                  {"Select _All", "<Primary>a"}});
  check(tops[3], {{"Toggle Full Screen", "F11"}});
  check(tops[4], {{"_Minimize", "<Primary>m"}, {"Zoom", ""}, {"-", ""}, {"C_lose Window", ""}});
  check(tops[5], {});
  // An empty submenu opens no blank popup; the others open.
  for (std::size_t i = 0; i < tops.size(); ++i) EXPECT_EQ(gtk_widget_get_sensitive(tops[i]), i != 5) << i;
  // Destroying the window also destroys the box, menu bar and view packed into it.
  gtk_widget_destroy(window);
}

}  // namespace
