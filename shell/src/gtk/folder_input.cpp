#include "folder_input.hpp"

#include <gtk/gtk.h>

#include "core/glib_handles.hpp"

namespace shell {
namespace {

constexpr const char* kFolderType = "inode/directory";

bool asks_for_folder(WebKitFileChooserRequest* request) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  return types && types[0] && g_strcmp0(types[0], kFolderType) == 0 && !types[1];
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The request was referenced and the chooser made for this answer alone.
  GObjectPtr<WebKitFileChooserRequest> request(static_cast<WebKitFileChooserRequest*>(data));
  GObjectPtr<GtkNativeDialog> owned(dialog);
  GCharPtr folder(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr);
  if (folder) {
    const gchar* chosen[] = {folder.get(), nullptr};
    webkit_file_chooser_request_select_files(request.get(), chosen);
  } else {
    webkit_file_chooser_request_cancel(request.get());
  }
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  if (!asks_for_folder(request)) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Select Folder", GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

}  // namespace

void choose_folders_for_folder_inputs(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

}  // namespace shell
