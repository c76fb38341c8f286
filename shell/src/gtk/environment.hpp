#pragma once
// What the shell puts in its own environment for the sake of GTK and of the
// web processes WebKit starts (they inherit it), and keeps from the programs
// the open action starts.
#include <gio/gio.h>

#include <string>

namespace shell {

// Sets `name` for this process and the web processes, unless the environment
// already gives it (the user's choice stands). Before any other thread runs.
void set_for_web_view(const char* name, const char* value);

// Keeps the software GL drivers out of this process and its web processes,
// which never draw with GL (the web view draws without acceleration), on X11:
// this process gets no EGL vendor at all, and the web processes one that
// offers a display and nothing to draw with, looked for in the folder
// `../lib/<package>` beside the program. Without that folder they keep the
// system's vendors. After GTK opened the display, before WebKit starts.
void keep_gl_drivers_out(const std::string& package);

// Takes every variable set above out of a launched program's environment.
void leave_out_of(GAppLaunchContext* context);

}  // namespace shell
