#pragma once
// The desktop's folder chooser, shared by the dialog service and the page's folder inputs.
#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

namespace shell {

using FolderDone = std::function<void(std::optional<std::string>)>;

// Shows a modal folder chooser over `parent` (none: over nothing) and calls `done`
// once with the chosen folder, or with nothing when the user cancels. A null
// `accept_label` keeps the desktop's own label. Runs on the main thread.
void show_folder_chooser(GtkWindow* parent, const std::string& title, const char* accept_label, FolderDone done);

}  // namespace shell
