#include "gtk/environment.hpp"

#include <EGL/egl.h>
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <vector>

#include "core/glib_handles.hpp"

namespace shell {

namespace {

// Only set before the runtime's threads start, read afterwards.
std::vector<std::string>& own_variables() {
  static std::vector<std::string> names;
  return names;
}

// The vendor list of the GL dispatch library (libglvnd), read once per
// process, when EGL is first used.
constexpr const char* kVendorFiles = "__EGL_VENDOR_LIBRARY_FILENAMES";
constexpr const char* kVendorFolders = "__EGL_VENDOR_LIBRARY_DIRS";
constexpr const char* kDisplayOnlyVendor = "egl-display-only.json";

bool on_x11() {
#ifdef GDK_WINDOWING_X11
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
#else
  return false;
#endif
}

std::string display_only_vendor(const std::string& package) {
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  if (!program || package.empty()) return {};
  GCharPtr folder(g_path_get_dirname(program.get()));
  GCharPtr path(g_build_filename(folder.get(), "..", "lib", package.c_str(), kDisplayOnlyVendor, nullptr));
  GCharPtr canonical(g_canonicalize_filename(path.get(), nullptr));
  return g_file_test(canonical.get(), G_FILE_TEST_IS_REGULAR) ? canonical.get() : std::string();
}

}  // namespace

void set_for_web_view(const char* name, const char* value) {
  if (g_getenv(name)) return;
  g_setenv(name, value, TRUE);
  own_variables().emplace_back(name);
}

void keep_gl_drivers_out(const std::string& package) {
  // A vendor list of the user's stands; so does any display but X11's, where
  // WebKit needs EGL to show the page at all.
  if (g_getenv(kVendorFiles) || g_getenv(kVendorFolders) || !on_x11()) return;
  // An empty list: WebKit here finds no EGL and draws without it, as it does
  // on a display without GL.
  g_setenv(kVendorFiles, "", TRUE);
  eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  g_unsetenv(kVendorFiles);
  // The web processes cannot start without an EGL display.
  const std::string vendor = display_only_vendor(package);
  if (!vendor.empty()) set_for_web_view(kVendorFiles, vendor.c_str());
}

void leave_out_of(GAppLaunchContext* context) {
  for (const auto& name : own_variables()) g_app_launch_context_unsetenv(context, name.c_str());
}

}  // namespace shell
