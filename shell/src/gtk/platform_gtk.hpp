#pragma once
// The desktop platform on GTK: folder chooser, the default-handler open,
// the credential store and the main-thread hop.
#include <memory>

#include "shell/platform.hpp"

namespace shell {

std::unique_ptr<Platform> make_gtk_platform();

}  // namespace shell
