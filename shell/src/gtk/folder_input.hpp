#pragma once
// File inputs of the page that ask for a folder.
#include <webkit2/webkit2.h>

namespace shell {

// WebKit's own chooser for a file input can only open files, so an input for a
// folder (webkitdirectory) could never be given one. An input that accepts only
// "inode/directory" gets a folder chooser instead; WebKit then reads the chosen
// folder's files itself, each with its path below the folder.
void choose_folders_for_folder_inputs(WebKitWebView* view);

}  // namespace shell
