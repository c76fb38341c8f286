#pragma once
// Fixed names of the desktop backend: the app scheme that serves the web
// document, the bridge scheme and the per-user folders.
#include <string>
#include <string_view>

#include "shell/service.hpp"

namespace shell {

inline constexpr std::string_view app_scheme = "harbourfox";
inline constexpr std::string_view app_host = "localhost";
// Every page of the window has this origin on every run, so web storage survives restarts.
inline constexpr std::string_view app_origin = "harbourfox://localhost";
inline constexpr std::string_view ipc_scheme = "ipc";
inline constexpr std::string_view ipc_base_url = "ipc://localhost/";

// $XDG_DATA_HOME/<identifier> and $XDG_CACHE_HOME/<identifier> (GLib's defaults
// ~/.local/share and ~/.cache), and the home folder. Nothing is created.
Folders user_folders(std::string_view identifier);

}  // namespace shell
