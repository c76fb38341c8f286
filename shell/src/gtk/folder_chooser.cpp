#include "folder_chooser.hpp"

#include "core/glib_handles.hpp"

namespace shell {

namespace {

// The folder the user chose last, in any chooser of this run. The next chooser opens
// there: after a folder that could not be read whole, the page's own folder input
// asks for the same folder again, and the desktop's default start (its recent files)
// would make the user look for it a second time. Main thread only.
std::string& last_chosen() {
  static std::string folder;
  return folder;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The chooser was made for this answer alone and goes with it.
  GObjectPtr<GtkNativeDialog> owned(dialog);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GCharPtr path{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) chosen = path.get();
  }
  if (chosen) last_chosen() = *chosen;
  (*static_cast<FolderDone*>(data))(std::move(chosen));
}

}  // namespace

void show_folder_chooser(GtkWindow* parent, const std::string& title, const char* accept_label, FolderDone done) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, accept_label, accept_label ? "_Cancel" : nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  // Shown as the open folder, so that accepting at once chooses it again. A folder
  // that is gone by now leaves the desktop's default start.
  if (!last_chosen().empty() && g_file_test(last_chosen().c_str(), G_FILE_TEST_IS_DIR)) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), last_chosen().c_str());
  }
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(&on_response), new FolderDone(std::move(done)),
      +[](gpointer data, GClosure*) { delete static_cast<FolderDone*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace shell
