// The EGL vendor the web processes get (src/egl/display_only.c), loaded the way
// they load it: by the GL dispatch library, from a vendor file. It must give a
// display that initialises, and refuse everything that would draw, in the
// words EGL has for that, so that WebKit takes its paths without GL.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

TEST(EglDisplayOnly, GivesADisplayWithNothingToDrawWith) {
  // The dispatch library reads its vendor list once, at the first EGL call.
  const auto folder = std::filesystem::temp_directory_path() / ("egl-display-only-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const auto vendor = folder / "vendor.json";
  std::ofstream(vendor) << R"({"file_format_version": "1.0.0", "ICD": {"library_path": ")" SHELL_EGL_VENDOR_LIBRARY
                           R"("}})";
  setenv("__EGL_VENDOR_LIBRARY_FILENAMES", vendor.c_str(), 1);

  const std::string client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  std::filesystem::remove_all(folder);
  EXPECT_NE(client.find("EGL_EXT_platform_base"), std::string::npos) << client;
  EXPECT_NE(client.find("EGL_MESA_platform_surfaceless"), std::string::npos) << client;

  EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  ASSERT_NE(display, EGL_NO_DISPLAY);
  EGLint major = 0, minor = 0;
  ASSERT_TRUE(eglInitialize(display, &major, &minor));
  EXPECT_EQ(major * 10 + minor, 15);
  EXPECT_STREQ(eglQueryString(display, EGL_EXTENSIONS), "");
  // Only the surfaceless platform: an X11 display, say, stays the system's matter.
  EXPECT_EQ(eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, EGL_DEFAULT_DISPLAY, nullptr), EGL_NO_DISPLAY);
  eglGetError();

  const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = -1;
  EXPECT_TRUE(eglChooseConfig(display, wanted, &config, 1, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(eglGetConfigs(display, nullptr, 0, &count));
  EXPECT_EQ(count, 0);

  EXPECT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
  const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EXPECT_EQ(eglCreateContext(display, config, EGL_NO_CONTEXT, version), EGL_NO_CONTEXT);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
  EXPECT_EQ(eglGetError(), EGL_SUCCESS) << "an error is reported once";
  EXPECT_EQ(eglCreatePbufferSurface(display, config, nullptr), EGL_NO_SURFACE);
  EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
  // Releasing the current context works (there is none); making one current does not.
  EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
  EXPECT_FALSE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, reinterpret_cast<EGLContext>(&count)));
  EXPECT_TRUE(eglTerminate(display));
}

}  // namespace
