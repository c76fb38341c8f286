/* An EGL vendor library for the GL dispatch library (libglvnd) that offers a
 * display and nothing to draw with: no configurations, so no context and no
 * surface can be made.
 *
 * WebKit's web process opens an EGL display when it starts, even when the web
 * view draws without acceleration and never makes a GL context. With the
 * system's vendor (Mesa) that loads a software GL driver and its code
 * generator: tens of MB per process for nothing. The shell hands its web
 * processes this vendor instead (see gtk/environment.cpp). Anything that asks
 * for a context is refused, as on a machine whose driver has no
 * configuration, and takes its path without GL.
 */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>
#include <stddef.h>
#include <string.h>

/* The one display: its address is the handle. */
static char the_display;
/* The handle is the address of a static byte, so it differs from EGL_NO_DISPLAY and is the same
   for every caller in the process. */
#define DISPLAY ((EGLDisplay)&the_display)

/* The code for eglGetError is thread-local. Every entry point sets it, either to EGL_SUCCESS or to
   the error of its refusal. */
static __thread EGLint last_error = EGL_SUCCESS;

static EGLBoolean done(void) {
  last_error = EGL_SUCCESS;
  return EGL_TRUE;
}

/* Sets the error and returns EGL_FALSE, so a refusal can be returned in one step. */
static EGLBoolean refuse(EGLint error) {
  last_error = error;
  return EGL_FALSE;
}

/* Any handle other than DISPLAY fails with EGL_BAD_DISPLAY. A known handle clears the error, so a
   caller that then refuses overwrites it with its own code. */
static EGLBoolean known(EGLDisplay display) { return display == DISPLAY ? done() : refuse(EGL_BAD_DISPLAY); }

/* Only the surfaceless platform with the default native display gets the display; any other
   platform or native display gets EGL_NO_DISPLAY. Attributes are ignored. */
static EGLDisplay get_platform_display(EGLenum platform, void* native_display, const EGLAttrib* attributes) {
  (void)attributes;
  if (platform != EGL_PLATFORM_SURFACELESS_MESA || native_display != EGL_DEFAULT_DISPLAY) return EGL_NO_DISPLAY;
  return DISPLAY;
}

/* OpenGL ES is named so that binding it succeeds; no context of it can be made. */
static EGLBoolean supports_api(EGLenum api) { return api == EGL_OPENGL_ES_API; }

/* Naming the surfaceless platform here matches what get_platform_display accepts. Any other string
   asked for gets NULL. */
static const char* vendor_string(int name) {
  return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? "EGL_EXT_platform_base EGL_MESA_platform_surfaceless" : NULL;
}

/* Reports version 1.5 through whichever of major and minor is non-null. Nothing is set up, since
   nothing is kept per display. */
static EGLBoolean initialize(EGLDisplay display, EGLint* major, EGLint* minor) {
  if (!known(display)) return EGL_FALSE;
  if (major) *major = 1;
  if (minor) *minor = 5;
  return EGL_TRUE;
}

static EGLBoolean terminate(EGLDisplay display) { return known(display); }

/* Unknown names fail with EGL_BAD_PARAMETER after known() has cleared the error. */
static const char* query_string(EGLDisplay display, EGLint name) {
  if (!known(display)) return NULL;
  switch (name) {
    case EGL_VENDOR:
      return "display only";
    case EGL_VERSION:
      return "1.5 display only";
    case EGL_EXTENSIONS:
      /* No display extensions are advertised. */
      return "";
    case EGL_CLIENT_APIS:
      return "OpenGL_ES";
    default:
      refuse(EGL_BAD_PARAMETER);
      return NULL;
  }
}

/* Every query finds zero configurations, and the configs array is never written. A null count
   fails with EGL_BAD_PARAMETER. */
static EGLBoolean get_configs(EGLDisplay display, EGLConfig* configs, EGLint size, EGLint* count) {
  (void)configs;
  (void)size;
  if (!known(display)) return EGL_FALSE;
  if (!count) return refuse(EGL_BAD_PARAMETER);
  *count = 0;
  return EGL_TRUE;
}

/* Attributes are ignored: no request can find a configuration. */
static EGLBoolean choose_config(EGLDisplay display, const EGLint* attributes, EGLConfig* configs, EGLint size,
                                EGLint* count) {
  (void)attributes;
  return get_configs(display, configs, size, count);
}

static EGLBoolean get_config_attrib(EGLDisplay display, EGLConfig config, EGLint attribute, EGLint* value) {
  (void)config;
  (void)attribute;
  (void)value;
  /* No configuration exists, so any handle passed in is unknown: EGL_BAD_CONFIG on the known
     display, EGL_BAD_DISPLAY otherwise. value is left untouched. */
  return known(display) ? refuse(EGL_BAD_CONFIG) : EGL_FALSE;
}

static EGLContext create_context(EGLDisplay display, EGLConfig config, EGLContext share, const EGLint* attributes) {
  (void)config;
  (void)share;
  (void)attributes;
  /* Without configurations every request ends with EGL_BAD_CONFIG and EGL_NO_CONTEXT; an unknown
     display keeps EGL_BAD_DISPLAY. */
  if (known(display)) refuse(EGL_BAD_CONFIG);
  return EGL_NO_CONTEXT;
}

static EGLSurface create_window_surface(EGLDisplay display, EGLConfig config, EGLNativeWindowType window,
                                        const EGLint* attributes) {
  (void)config;
  (void)window;
  (void)attributes;
  /* As for contexts: EGL_BAD_CONFIG on the known display, with no surface made. */
  if (known(display)) refuse(EGL_BAD_CONFIG);
  return EGL_NO_SURFACE;
}

static EGLSurface create_pixmap_surface(EGLDisplay display, EGLConfig config, EGLNativePixmapType pixmap,
                                        const EGLint* attributes) {
  (void)pixmap;
  /* The other surface kinds forward here, so this one function sets the error for all of them. */
  return create_window_surface(display, config, 0, attributes);
}

static EGLSurface create_pbuffer_surface(EGLDisplay display, EGLConfig config, const EGLint* attributes) {
  return create_window_surface(display, config, 0, attributes);
}

static EGLSurface create_pbuffer_from_client_buffer(EGLDisplay display, EGLenum type, EGLClientBuffer buffer,
                                                    EGLConfig config, const EGLint* attributes) {
  (void)type;
  (void)buffer;
  return create_window_surface(display, config, 0, attributes);
}

static EGLSurface create_platform_surface(EGLDisplay display, EGLConfig config, void* native,
                                          const EGLAttrib* attributes) {
  (void)native;
  (void)attributes;
  /* Platform surfaces carry EGLAttrib attributes, not EGLint, so NULL is passed on instead of
     converting them. */
  return create_window_surface(display, config, 0, NULL);
}

/* Nothing can have been made, so every context, surface, sync and image named is unknown. */
static EGLBoolean no_context(EGLDisplay display, EGLContext context) {
  (void)context;
  return known(display) ? refuse(EGL_BAD_CONTEXT) : EGL_FALSE;
}

static EGLBoolean no_surface(EGLDisplay display, EGLSurface surface) {
  (void)surface;
  return known(display) ? refuse(EGL_BAD_SURFACE) : EGL_FALSE;
}

static EGLBoolean query_context(EGLDisplay display, EGLContext context, EGLint attribute, EGLint* value) {
  (void)attribute;
  (void)value;
  return no_context(display, context);
}

static EGLBoolean query_surface(EGLDisplay display, EGLSurface surface, EGLint attribute, EGLint* value) {
  (void)attribute;
  (void)value;
  return no_surface(display, surface);
}

static EGLBoolean surface_attrib(EGLDisplay display, EGLSurface surface, EGLint attribute, EGLint value) {
  (void)attribute;
  (void)value;
  return no_surface(display, surface);
}

static EGLBoolean copy_buffers(EGLDisplay display, EGLSurface surface, EGLNativePixmapType target) {
  (void)target;
  return no_surface(display, surface);
}

static EGLBoolean tex_image(EGLDisplay display, EGLSurface surface, EGLint buffer) {
  (void)buffer;
  return no_surface(display, surface);
}

/* No surface can be current, so the interval has nothing to apply to. */
static EGLBoolean swap_interval(EGLDisplay display, EGLint interval) {
  (void)interval;
  return known(display) ? refuse(EGL_BAD_SURFACE) : EGL_FALSE;
}

static EGLBoolean make_current(EGLDisplay display, EGLSurface draw, EGLSurface read, EGLContext context) {
  if (!known(display)) return EGL_FALSE;
  /* Releasing the current context is always possible: there is none. */
  if (context == EGL_NO_CONTEXT && draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE) return EGL_TRUE;
  return refuse(context == EGL_NO_CONTEXT ? EGL_BAD_MATCH : EGL_BAD_CONTEXT);
}

/* Nothing is ever pending, so waits and thread release succeed at once. */
static EGLBoolean no_work(void) { return done(); }

static EGLBoolean wait_native(EGLint engine) {
  (void)engine;
  return done();
}

/* Returns the thread's last error and resets it to EGL_SUCCESS, so a second call reports success. */
static EGLint get_error(void) {
  const EGLint error = last_error;
  last_error = EGL_SUCCESS;
  return error;
}

/* Only OpenGL ES binds, as supports_api says; any other API fails with EGL_BAD_PARAMETER. */
static EGLBoolean bind_api(EGLenum api) { return supports_api(api) ? done() : refuse(EGL_BAD_PARAMETER); }

static EGLSync create_sync(EGLDisplay display, EGLenum type, const EGLAttrib* attributes) {
  (void)type;
  (void)attributes;
  /* No sync object can be made, so the request fails with EGL_BAD_PARAMETER and EGL_NO_SYNC. */
  if (known(display)) refuse(EGL_BAD_PARAMETER);
  return EGL_NO_SYNC;
}

static EGLBoolean destroy_sync(EGLDisplay display, EGLSync sync) {
  (void)sync;
  return known(display) ? refuse(EGL_BAD_PARAMETER) : EGL_FALSE;
}

static EGLint client_wait_sync(EGLDisplay display, EGLSync sync, EGLint flags, EGLTime timeout) {
  (void)flags;
  (void)timeout;
  /* Reuses destroy_sync to set the error for an unknown sync, then returns EGL_FALSE in every
     case. */
  destroy_sync(display, sync);
  return EGL_FALSE;
}

static EGLBoolean get_sync_attrib(EGLDisplay display, EGLSync sync, EGLint attribute, EGLAttrib* value) {
  (void)attribute;
  (void)value;
  return destroy_sync(display, sync);
}

static EGLBoolean wait_sync(EGLDisplay display, EGLSync sync, EGLint flags) {
  (void)flags;
  return destroy_sync(display, sync);
}

static EGLImage create_image(EGLDisplay display, EGLContext context, EGLenum target, EGLClientBuffer buffer,
                             const EGLAttrib* attributes) {
  (void)context;
  (void)target;
  (void)buffer;
  (void)attributes;
  /* Images are refused like syncs: EGL_BAD_PARAMETER on the known display and EGL_NO_IMAGE. */
  if (known(display)) refuse(EGL_BAD_PARAMETER);
  return EGL_NO_IMAGE;
}

static EGLBoolean destroy_image(EGLDisplay display, EGLImage image) {
  (void)image;
  return known(display) ? refuse(EGL_BAD_PARAMETER) : EGL_FALSE;
}

/* One name-to-function pair of the table that get_proc_address searches. */
struct Entry {
  const char* name;
  void* function;
};

/* The EGL 1.5 functions. Extension functions are not offered: the dispatch
 * library then answers them as unsupported. */
static const struct Entry entries[] = {
    {"eglBindAPI", (void*)bind_api},
    {"eglBindTexImage", (void*)tex_image},
    {"eglChooseConfig", (void*)choose_config},
    {"eglClientWaitSync", (void*)client_wait_sync},
    {"eglCopyBuffers", (void*)copy_buffers},
    {"eglCreateContext", (void*)create_context},
    {"eglCreateImage", (void*)create_image},
    {"eglCreatePbufferFromClientBuffer", (void*)create_pbuffer_from_client_buffer},
    {"eglCreatePbufferSurface", (void*)create_pbuffer_surface},
    {"eglCreatePixmapSurface", (void*)create_pixmap_surface},
    {"eglCreatePlatformPixmapSurface", (void*)create_platform_surface},
    {"eglCreatePlatformWindowSurface", (void*)create_platform_surface},
    {"eglCreateSync", (void*)create_sync},
    {"eglCreateWindowSurface", (void*)create_window_surface},
    {"eglDestroyContext", (void*)no_context},
    {"eglDestroyImage", (void*)destroy_image},
    {"eglDestroySurface", (void*)no_surface},
    {"eglDestroySync", (void*)destroy_sync},
    {"eglGetConfigAttrib", (void*)get_config_attrib},
    {"eglGetConfigs", (void*)get_configs},
    {"eglGetError", (void*)get_error},
    {"eglGetSyncAttrib", (void*)get_sync_attrib},
    {"eglInitialize", (void*)initialize},
    {"eglMakeCurrent", (void*)make_current},
    {"eglQueryContext", (void*)query_context},
    {"eglQueryString", (void*)query_string},
    {"eglQuerySurface", (void*)query_surface},
    {"eglReleaseTexImage", (void*)tex_image},
    {"eglReleaseThread", (void*)no_work},
    {"eglSurfaceAttrib", (void*)surface_attrib},
    {"eglSwapBuffers", (void*)no_surface},
    {"eglSwapInterval", (void*)swap_interval},
    {"eglTerminate", (void*)terminate},
    {"eglWaitClient", (void*)no_work},
    {"eglWaitGL", (void*)no_work},
    {"eglWaitNative", (void*)wait_native},
    {"eglWaitSync", (void*)wait_sync},
};

static void* get_proc_address(const char* name) {
  /* Compares names with strcmp, one entry after another; a name not in the table gives NULL. */
  for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
    if (strcmp(entries[i].name, name) == 0) return entries[i].function;
  return NULL;
}

/* No vendor dispatch stubs exist, so no address is ever returned and the index given to
   set_dispatch_index has nothing to apply to. */
static void* get_dispatch_address(const char* name) {
  (void)name;
  return NULL;
}

static void set_dispatch_index(const char* name, int index) {
  (void)name;
  (void)index;
}

/* The dispatch library calls this when it loads the vendor. A different major ABI version refuses
   the load; otherwise the import table gets this file's callbacks. The exports and vendor info are
   not kept, since nothing here calls back into the dispatch library. */
__attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version, const __EGLapiExports* exports,
                                                             __EGLvendorInfo* vendor, __EGLapiImports* imports) {
  (void)exports;
  (void)vendor;
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  imports->getPlatformDisplay = get_platform_display;
  imports->getSupportsAPI = supports_api;
  imports->getVendorString = vendor_string;
  imports->getProcAddress = get_proc_address;
  imports->getDispatchAddress = get_dispatch_address;
  imports->setDispatchIndex = set_dispatch_index;
  return EGL_TRUE;
}
