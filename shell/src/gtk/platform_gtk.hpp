#pragma once
// The desktop platform on GTK: folder chooser, the default-handler open,
// the credential store, the main-thread hop and the desktop's proxy settings.
#include <memory>

#include "shell/context.hpp"
#include "shell/platform.hpp"

namespace shell {

// Secrets are stored under the schema and label that `names` gives.
std::unique_ptr<Platform> make_gtk_platform(const DesktopNames& names);

}  // namespace shell
