/*
 * Hooks the web view's file-chooser signal and answers only requests whose sole accepted type is
 * the folder type. Every other request is left to WebKit's own chooser by returning FALSE. For a
 * matched request, a reference is taken and held by the completion callback, which either cancels
 * the request or selects the one chosen path when the folder chooser answers.
 */
#include "folder_input.hpp"

#include <memory>

#include "folder_chooser.hpp"

namespace shell {
namespace {

constexpr const char* kFolderType = "inode/directory";

// True only when the list holds exactly one type and that type is kFolderType. A null list, an
// empty list, or any second type fails, so an input that also accepts files keeps the file
// chooser.
bool asks_for_folder(WebKitFileChooserRequest* request) {
  const gchar* const* types = webkit_file_chooser_request_get_mime_types(request);
  return types && types[0] && g_strcmp0(types[0], kFolderType) == 0 && !types[1];
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer) {
  if (!asks_for_folder(request)) return FALSE;
  // The toplevel is not a window while the view sits outside one; the chooser then opens over
  // nothing.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The request is held until the chooser answers it.
  std::shared_ptr<WebKitFileChooserRequest> held(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)), g_object_unref);
  show_folder_chooser(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, "Select Folder", "_Select",
                      [held](std::optional<std::string> folder) {
                        if (!folder) return webkit_file_chooser_request_cancel(held.get());
                        const gchar* chosen[] = {folder->c_str(), nullptr};
                        webkit_file_chooser_request_select_files(held.get(), chosen);
                      });
  // TRUE claims the request for this handler, so the held request must end in either cancel or
  // select.
  return TRUE;
}

}  // namespace

void choose_folders_for_folder_inputs(WebKitWebView* view) {
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), nullptr);
}

}  // namespace shell
