// The GTK 3 + WebKitGTK backend: builds the runtime, opens the window when the
// event loop is ready and runs the loop. Everything here runs on the main
// thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/glib_handles.hpp"
#include "core/ipc_request.hpp"
#include "core/runtime.hpp"
#include "gtk/automation.hpp"
#include "gtk/folder_input.hpp"
#include "gtk/platform_gtk.hpp"
#include "gtk/policy.hpp"
#include "gtk/schemes.hpp"
#include "gtk/window.hpp"
#include "shell/builder.hpp"

namespace shell {

namespace {

class GtkShell final : public Shell {
 public:
  explicit GtkShell(std::unique_ptr<Runtime> runtime) : runtime_(std::move(runtime)) {}

  ~GtkShell() override {
    if (window_.window) {
      g_signal_handlers_disconnect_by_data(window_.window, this);
      gtk_widget_destroy(window_.window);
    }
  }

  int run() override {
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer self) -> gboolean {
      static_cast<GtkShell*>(self)->on_loop_ready();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    gtk_main();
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
    window_.view = create_web_view(context, record, runtime_->bridge().page_script(std::string(kIpcBaseUrl)),
                                   app.names.origin);
    window_.window = create_window(record, app, window_.view);
    window_.label = record.label;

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
    gtk_widget_grab_focus(GTK_WIDGET(window_.view));
    GtkWindow* window = GTK_WINDOW(window_.window);
    if (record.maximized) gtk_window_maximize(window);
    if (record.fullscreen) gtk_window_fullscreen(window);
    if (record.visible) gtk_widget_show_all(window_.window);
    return {};
  }

  std::unique_ptr<Runtime> runtime_;
  // The schemes and an automation session read the window's state until the
  // context goes, so the state is declared first and outlives it.
  WindowState window_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::string fatal_;
};

}  // namespace

Result<std::unique_ptr<Shell>> Builder::build(ApplicationContext app) && {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  g_set_prgname(app.package.package_name.c_str());
  g_set_application_name(app.product_name.c_str());
  auto platform = make_gtk_platform(app.names);
  auto runtime = Runtime::create(std::move(app), std::move(services_), std::move(platform));
  if (!runtime) return fail(runtime.error());
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(std::move(*runtime)));
}

}  // namespace shell
