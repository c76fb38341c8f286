// The GTK 3 + WebKitGTK backend: builds the runtime, opens the window when the
// event loop is ready and runs the loop. Everything here runs on the main
// thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/glib_handles.hpp"
#include "core/heap.hpp"
#include "core/ipc_request.hpp"
#include "core/log_line.hpp"
#include "core/runtime.hpp"
#include "gtk/automation.hpp"
#include "gtk/environment.hpp"
#include "gtk/folder_input.hpp"
#include "gtk/platform_gtk.hpp"
#include "gtk/policy.hpp"
#include "gtk/schemes.hpp"
#include "gtk/window.hpp"
#include "shell/builder.hpp"

namespace shell {

namespace {

// The name of the page's message handler that takes its console errors and warnings.
constexpr const char* kConsoleHandler = "shellConsole";

// Wraps the page's console.error and console.warn and reports uncaught errors
// and rejections to the shell, which writes them to standard error. Runs in
// the page's own world before its scripts, so the page's calls go through it.
constexpr const char* kConsoleScript = R"JS((function () {
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.shellConsole;
  if (!handler) return;
  function text(value) {
    if (typeof value === "string") return value;
    if (value instanceof Error) return value.name + ": " + value.message;
    try {
      var json = JSON.stringify(value);
      return json === undefined ? String(value) : json;
    } catch (e) {
      return String(value);
    }
  }
  function forward(level, values) {
    try {
      handler.postMessage({ level: level, text: Array.prototype.map.call(values, text).join(" ") });
    } catch (e) {}
  }
  ["error", "warn"].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      forward(level, arguments);
      return original.apply(console, arguments);
    };
  });
  window.addEventListener("error", function (event) {
    forward("error", ["Uncaught", event.error !== undefined ? event.error : event.message]);
  });
  window.addEventListener("unhandledrejection", function (event) {
    forward("error", ["Unhandled rejection", event.reason]);
  });
})();)JS";

// Failures that are answered to nobody: they go to standard error (the journal,
// when the desktop started the program), one line each.
void log_failure(std::string_view source, std::string_view text) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(source.size()), source.data(), log_line(text).c_str());
}

std::string js_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_string(value.get())) return {};
  GCharPtr text(jsc_value_to_string(value.get()));
  return text ? text.get() : "";
}

void on_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_object(message)) return;
  const std::string level = js_property(message, "level");
  log_failure(level == "warn" ? "page warning" : "page error", js_property(message, "text"));
}

// Errors and warnings of the page reach standard error; its other console
// output stays in the page.
void forward_console(WebKitWebView* view, const std::string& origin) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, (std::string("script-message-received::") + kConsoleHandler).c_str(),
                   G_CALLBACK(&on_console_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kConsoleHandler);
  const std::string allow = origin + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  GlibHandle<WebKitUserScript, webkit_user_script_unref> script(
      webkit_user_script_new(kConsoleScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

// The desktop knows the program by its identifier: one running instance per
// user session, whose window a second start brings to the front. The
// automation build stays free of it, so that a driver may start several.
#ifdef SHELL_AUTOMATION
constexpr GApplicationFlags kInstanceFlags = G_APPLICATION_NON_UNIQUE;
#else
constexpr GApplicationFlags kInstanceFlags = GApplicationFlags{};
#endif

// GApplication leaves the bus only through g_application_run, and finalising a
// registered instance warns; the registration is kept until the process ends,
// when the bus drops it.
GtkApplication* kept_instance = nullptr;
void keep_until_exit(GObjectPtr<GtkApplication> instance) {
  if (instance) kept_instance = instance.release();
}

// What a second start runs: the running instance has been asked to show its
// window, and this process ends at once, having touched no file.
class ForwardedShell final : public Shell {
 public:
  int run() override { return 0; }
};

class GtkShell final : public Shell {
 public:
  GtkShell(std::unique_ptr<Runtime> runtime, GObjectPtr<GtkApplication> instance)
      : runtime_(std::move(runtime)), instance_(std::move(instance)) {
    if (instance_)
      g_signal_connect(instance_.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                         auto* shell = static_cast<GtkShell*>(self);
                         if (shell->window_.window) gtk_window_present(GTK_WINDOW(shell->window_.window));
                       }),
                       this);
  }

  ~GtkShell() override {
    if (instance_) g_signal_handlers_disconnect_by_data(instance_.get(), this);
    keep_until_exit(std::move(instance_));
    if (window_.window) {
      g_signal_handlers_disconnect_by_data(window_.window, this);
      gtk_widget_destroy(window_.window);
    }
  }

  int run() override {
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
          static_cast<GtkShell*>(self)->on_loop_ready();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    // Nobody answers a start any more: the next one opens a window of its own.
    release_instance_name();
    runtime_->bridge().exit();
    if (!fatal_.empty()) {
      std::fprintf(stderr, "fatal error in the event loop: %s\n", fatal_.c_str());
      return 101;
    }
    return 0;
  }

 private:
  void on_loop_ready() {
    for (const auto& record : runtime_->app().windows) {
      if (!record.create) continue;
      if (auto r = open_window(record); !r) {
        fatal_ = r.error();
        gtk_main_quit();
        return;
      }
    }
  }

  void release_instance_name() {
    if (!instance_) return;
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(instance_.get()));
    const char* name = g_application_get_application_id(G_APPLICATION(instance_.get()));
    if (!bus || !name) return;
    GErrorSlot error;
    GlibHandle<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", name), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out()));
    if (error) log_failure("shell", std::string("could not give up the instance name: ") + error.get()->message);
  }

  WebKitWebContext* ensure_web_context() {
    if (web_context_) return web_context_.get();
    // Fixed folders: web storage (the theme among it) survives restarts. Kept
    // in hidden folders so the page's file commands can never reach them.
    const std::string data = runtime_->folders().app_data + "/.webkit";
    const std::string cache = runtime_->folders().cache + "/.webkit";
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    web_context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    serve_schemes(web_context_.get(), *runtime_, window_);
    allow_automation(web_context_.get(), runtime_->app().package, window_);
    return web_context_.get();
  }

  Result<void> open_window(const WindowRecord& record) {
    if (window_.window) return fail("only one window is supported, second: " + record.label);
    const ApplicationContext& app = runtime_->app();
    WebKitWebContext* context = ensure_web_context();
    auto key = make_page_key();
    if (!key) return fail(key.error());
    window_.page_key = std::move(*key);
    window_.view = create_web_view(context, record, runtime_->bridge().page_script(),
                                   Bridge::sender_script(std::string(kIpcBaseUrl), window_.page_key), app.names.origin);
    window_.window = create_window(record, app, window_.view);
    window_.label = record.label;
    if (instance_) gtk_window_set_application(GTK_WINDOW(window_.window), instance_.get());
    forward_console(window_.view, app.names.origin);
    // A page that dies or cannot load leaves an empty window: say why.
    g_signal_connect(window_.view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                       log_failure("shell", reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                                ? "the web process ended: it exceeded its memory limit"
                                                : "the web process ended: it crashed");
                     }),
                     nullptr);
    g_signal_connect(
        window_.view, "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) -> gboolean {
          // A load the page or the policy cancelled is no failure.
          if (!g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) &&
              !g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
            log_failure("shell", std::string("page ") + (uri ? uri : "") + " failed to load: " + error->message);
          return FALSE;
        }),
        nullptr);

    keep_to_app_pages(window_.view, app.names.origin);
    g_signal_connect(window_.view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       const char* uri = webkit_web_view_get_uri(view);
                       static_cast<GtkShell*>(self)->window_.committed_uri = uri ? uri : "";
                     }),
                     this);
    choose_folders_for_folder_inputs(window_.view);
    // The page (or a WebDriver session) asked to close: the window goes, and
    // with it the loop, as if the user had closed it.
    g_signal_connect(window_.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       if (shell->window_.window) gtk_widget_destroy(shell->window_.window);
                     }),
                     this);
    g_signal_connect(window_.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       shell->window_.window = nullptr;
                       shell->window_.view = nullptr;
                       gtk_main_quit();
                     }),
                     this);

    const std::string start = app.names.origin + "/" + record.url;
    webkit_web_view_load_uri(window_.view, start.c_str());
    runtime_->prepare_for_page();
    gtk_widget_grab_focus(GTK_WIDGET(window_.view));
    GtkWindow* window = GTK_WINDOW(window_.window);
    if (record.maximized) gtk_window_maximize(window);
    if (record.fullscreen) gtk_window_fullscreen(window);
    if (record.visible) gtk_widget_show_all(window_.window);
    return {};
  }

  std::unique_ptr<Runtime> runtime_;
  GObjectPtr<GtkApplication> instance_;
  // The schemes and an automation session read the window's state until the
  // context goes, so the state is declared first and outlives it.
  WindowState window_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::string fatal_;
};

// Registers the instance on the session bus. Without a bus the program runs on
// its own, as GLib decides; a registration that fails is reported and skipped.
GObjectPtr<GtkApplication> register_instance(const std::string& identifier) {
  if (!g_application_id_is_valid(identifier.c_str())) return nullptr;
  GObjectPtr<GtkApplication> instance(gtk_application_new(identifier.c_str(), kInstanceFlags));
  GErrorSlot error;
  if (!g_application_register(G_APPLICATION(instance.get()), nullptr, error.out())) {
    log_failure("shell", std::string("running without a single-instance check: ") +
                             (error ? error.get()->message : "the registration failed"));
    return nullptr;
  }
  return instance;
}

}  // namespace

Result<std::unique_ptr<Shell>> Builder::build(ApplicationContext app) && {
  set_heap_policy();
  // The web view draws without acceleration (see create_web_view). Said only
  // there, WebKit still opens a GL display while the web context is made, before
  // it starts its processes: a second or more of software GL set-up ahead of the
  // page. Said to the whole process as well, WebKit leaves that to the web
  // process's start, where it runs beside the other processes' start-up.
  set_for_web_view("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
  // GTK's own OpenGL stays unused: nothing in the window draws with it. Left on,
  // opening the display starts a GL driver only to choose visuals for it: a
  // software rasteriser's set-up on the way to the window, and the same again
  // in each web process, whose GTK opens the display too.
  set_for_web_view("GDK_GL", "disable");
  const bool gtk_ready = gtk_init_check(nullptr, nullptr);
  if (!gtk_ready) return fail("failed to initialise GTK: cannot open the display");
  keep_gl_drivers_out(app.package.package_name);
  // The identifier is the program's name on the desktop: the window's class and
  // application id match the desktop entry's file name.
  g_set_prgname(app.identifier.c_str());
  gdk_set_program_class(app.identifier.c_str());
  g_set_application_name(app.product_name.c_str());

  GObjectPtr<GtkApplication> instance = register_instance(app.identifier);
  if (instance && g_application_get_is_remote(G_APPLICATION(instance.get()))) {
    g_application_activate(G_APPLICATION(instance.get()));
    // The request leaves before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(instance.get())))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    keep_until_exit(std::move(instance));
    return std::unique_ptr<Shell>(std::make_unique<ForwardedShell>());
  }

  auto platform = make_gtk_platform(app.names);
  auto runtime = Runtime::create(std::move(app), std::move(services_), std::move(platform));
  if (!runtime) return fail(runtime.error());
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(*runtime), std::move(instance)));
}

}  // namespace shell
