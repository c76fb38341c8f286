#pragma once
// The standard application menu, mapped onto a GTK menu bar.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/context.hpp"

namespace shell {

// Builds the menu bar for `window` and its web view; accelerators go into
// `accel`, which the caller adds to the window.
GtkWidget* build_app_menu(const PackageInfo& package, GtkWindow* window, WebKitWebView* view, GtkAccelGroup* accel);

// "C&lose Window" → "C_lose Window": the stored access-key mark in GTK's form.
std::string gtk_mnemonic(std::string_view stored_title);

}  // namespace shell
