// The GTK 3 + WebKitGTK backend: the window, the app and bridge schemes, the
// menu and the event loop. Everything here runs on the main thread except
// where a responder is settled from a worker.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/ipc_request.hpp"
#include "core/web_files.hpp"
#include "core/worker_pool.hpp"
#include "gtk/folder_input.hpp"
#include "gtk/menu.hpp"
#include "gtk/platform_gtk.hpp"
#include "shell/backend.hpp"
#include "shell/bridge.hpp"
#include "shell/builder.hpp"

namespace shell {

Folders user_folders(std::string_view identifier) {
  Folders f;
  f.home = g_get_home_dir();
  f.app_data = std::string(g_get_user_data_dir()) + "/" + std::string(identifier);
  f.cache = std::string(g_get_user_cache_dir()) + "/" + std::string(identifier);
  return f;
}

namespace {

template <typename T>
struct GObjectPtr {
  T* ptr = nullptr;
  GObjectPtr() = default;
  explicit GObjectPtr(T* p) : ptr(p) {}
  GObjectPtr(const GObjectPtr&) = delete;
  GObjectPtr& operator=(const GObjectPtr&) = delete;
  ~GObjectPtr() {
    if (ptr) g_object_unref(ptr);
  }
  T* get() const { return ptr; }
};

// Finishes a scheme request with a complete answer. The body's bytes move
// into the stream without a copy.
void finish_request(WebKitURISchemeRequest* request, WebResponse response) {
  auto* body = new Bytes(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<Bytes*>(p); }, body);
  const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  // Once a header map is set it replaces the content type, so the type goes in too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  std::uint8_t buffer[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), buffer, buffer + n);
  }
  g_object_unref(stream);
  return body;
}

class GtkShell final : public Shell {
 public:
  GtkShell(ApplicationContext app, std::vector<std::unique_ptr<Service>> services)
      : app_(std::move(app)),
        platform_(make_gtk_platform()),
        bridge_(app_, std::move(services)),
        pool_(std::max(2u, std::thread::hardware_concurrency())),
        service_ctx_{app_, user_folders(app_.identifier), *platform_,
                     [this](std::function<void()> task) { pool_.spawn(std::move(task)); }} {}

  ~GtkShell() override {
    if (window_) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
    if (web_context_) g_object_unref(web_context_);
  }

  Result<void> setup() { return bridge_.setup(service_ctx_); }

  int run() override {
    g_idle_add_full(G_PRIORITY_HIGH, [](gpointer self) -> gboolean {
      static_cast<GtkShell*>(self)->on_loop_ready();
      return G_SOURCE_REMOVE;
    }, this, nullptr);
    gtk_main();
    bridge_.exit();
    if (!fatal_.empty()) {
      std::fprintf(stderr, "fatal error in the event loop: %s\n", fatal_.c_str());
      return 101;
    }
    return 0;
  }

 private:
  void on_loop_ready() {
    for (const auto& record : app_.windows) {
      if (!record.create) continue;
      if (auto r = create_window(record); !r) {
        fatal_ = r.error();
        gtk_main_quit();
        return;
      }
    }
  }

  WebKitWebContext* ensure_web_context() {
    if (web_context_) return web_context_;
    // Fixed folders: web storage (the theme among it) survives restarts. Kept
    // in hidden folders so the page's file commands can never reach them.
    const std::string data = service_ctx_.folders.app_data + "/.webkit";
    const std::string cache = service_ctx_.folders.cache + "/.webkit";
    GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    web_context_ = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string scheme(app_scheme), bridge_scheme(ipc_scheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkShell::on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(web_context_, bridge_scheme.c_str(), &GtkShell::on_ipc_request, this,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(security, bridge_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bridge_scheme.c_str());
#ifdef HARBOURFOX_AUTOMATION
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
#endif
    return web_context_;
  }

  Result<void> create_window(const WindowRecord& record) {
    if (window_) return fail("only one window is supported, second: " + record.label);
    WebKitWebContext* context = ensure_web_context();

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    const std::string script = bridge_.page_script(std::string(ipc_base_url));
    if (!script.empty()) {
      const std::string allow = std::string(app_origin) + "/*";
      const gchar* allow_list[] = {allow.c_str(), nullptr};
      WebKitUserScript* user_script =
          webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
      webkit_user_content_manager_add_script(content.get(), user_script);
      webkit_user_script_unref(user_script);
    }

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_javascript(settings.get(), !record.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    // Scripts reach the clipboard only through the user's own keys and menu.
    webkit_settings_set_javascript_can_access_clipboard(settings.get(), FALSE);
    if (record.user_agent) webkit_settings_set_user_agent(settings.get(), record.user_agent->c_str());
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                         content.get(), "settings", settings.get(),
#ifdef HARBOURFOX_AUTOMATION
                                         "is-controlled-by-automation", TRUE,
#endif
                                         nullptr));

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    label_ = record.label;
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_widget_set_name(window_, record.label.c_str());
    gtk_window_set_title(window, record.title.c_str());
    gtk_window_set_resizable(window, record.resizable);
    gtk_window_set_decorated(window, record.decorations);
    gtk_window_set_deletable(window, record.closable);
    gtk_window_set_keep_above(window, record.always_on_top);
    gtk_window_set_keep_below(window, record.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(window, record.skip_taskbar);
    gtk_window_set_accept_focus(window, record.focusable);
    gtk_window_set_focus_on_map(window, record.focus);
    if (record.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (record.x && record.y) gtk_window_move(window, static_cast<gint>(*record.x), static_cast<gint>(*record.y));
    if (record.min_width || record.min_height || record.max_width || record.max_height) {
      GdkGeometry geometry{};
      int hints = 0;
      if (record.min_width || record.min_height) {
        geometry.min_width = static_cast<gint>(record.min_width.value_or(0));
        geometry.min_height = static_cast<gint>(record.min_height.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
      }
      if (record.max_width || record.max_height) {
        geometry.max_width = static_cast<gint>(record.max_width.value_or(G_MAXINT));
        geometry.max_height = static_cast<gint>(record.max_height.value_or(G_MAXINT));
        hints |= GDK_HINT_MAX_SIZE;
      }
      gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
    }
    if (app_.window_icon_rgba.size() == std::size_t{app_.window_icon_width} * app_.window_icon_height * 4) {
      // The pixbuf refers to the stored pixels; nothing is copied.
      GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(
          app_.window_icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(app_.window_icon_width),
          static_cast<int>(app_.window_icon_height), static_cast<int>(app_.window_icon_width * 4), nullptr, nullptr));
      gtk_window_set_icon(window, icon.get());
    }

    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accel);
    GtkWidget* menu = build_app_menu(app_.package, window, view_, accel);
    g_object_unref(accel);

    // The configured size is the page's: the menu bar sits on top of it, not inside it.
    gint menu_height = 0;
    gtk_widget_show_all(menu);
    gtk_widget_get_preferred_height(menu, nullptr, &menu_height);
    gtk_window_set_default_size(window, static_cast<gint>(record.width),
                                static_cast<gint>(record.height) + menu_height);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), menu, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                       if (event != WEBKIT_LOAD_COMMITTED) return;
                       const char* uri = webkit_web_view_get_uri(view);
                       static_cast<GtkShell*>(self)->committed_uri_ = uri ? uri : "";
                     }),
                     this);
    choose_folders_for_folder_inputs(view_);
    // The page (or a WebDriver session) asked to close: the window goes, and
    // with it the loop, as if the user had closed it.
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       if (shell->window_) gtk_widget_destroy(shell->window_);
                     }),
                     this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkShell::on_key_press), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* shell = static_cast<GtkShell*>(self);
                       shell->window_ = nullptr;
                       shell->view_ = nullptr;
                       gtk_main_quit();
                     }),
                     this);

    const std::string start = std::string(app_origin) + "/" + record.url;
    webkit_web_view_load_uri(view_, start.c_str());
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    if (record.maximized) gtk_window_maximize(window);
    if (record.fullscreen) gtk_window_fullscreen(window);
    if (record.visible) gtk_widget_show_all(window_);
    return {};
  }

  // The page sees keys before the menu's accelerators, so its own Ctrl+A/C/V/Z
  // work; keys it leaves alone come back here and reach the menu.
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    GtkWidget* focus = gtk_window_get_focus(window);
    if (!focus || !WEBKIT_IS_WEB_VIEW(focus)) return FALSE;
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    gtk_window_activate_key(window, event);
    return TRUE;
  }

  // The window only ever shows the app's own pages: a file dropped on the
  // view or a stray link must not replace the document with a foreign page.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string own = std::string(app_origin) + "/";
    if (uri && (g_str_has_prefix(uri, own.c_str()) || g_strcmp0(uri, std::string(app_origin).c_str()) == 0 ||
                g_str_has_prefix(uri, "about:") || g_str_has_prefix(uri, "blob:")))
      return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto answer = serve_web_request(self->app_, uri ? uri : "", app_origin,
                                    [](const std::string& line) { g_debug("%s", line.c_str()); });
    if (!answer) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    finish_request(request, std::move(*answer));
  }

  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const std::string origin(app_origin);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::map<std::string, std::string> headers;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) headers[name] = value;
    }
    if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
      WebResponse preflight;
      preflight.status = 204;
      preflight.content_type = "text/plain";
      preflight.headers = {{"Access-Control-Allow-Origin", origin},
                           {"Access-Control-Allow-Methods", "POST"},
                           {"Access-Control-Allow-Headers", "*"}};
      finish_request(request, std::move(preflight));
      return;
    }
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto call = ipc_invocation(uri ? uri : "", ipc_base_url, headers, read_body(request), app_origin, self->label_);
    if (!call) {
      finish_request(request, ipc_refusal(call.error(), origin));
      return;
    }
    // A blob: or about: document made by the page carries the app's origin in
    // its requests; only the document the shell served itself may use the
    // bridge. Until a new document is committed the old one is still running,
    // so both the committed address and the current one must be the app's.
    const char* current = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    call->caller.local = call->caller.local && is_app_document(self->committed_uri_, origin) &&
                         is_app_document(current ? current : "", origin);
    g_object_ref(request);
    self->bridge_.dispatch(std::move(*call), Responder([request, origin](bool ok, Reply reply, std::string failure) {
      auto* answer = new WebResponse(ipc_answer(ok, reply, failure, origin));
      struct Pending {
        WebKitURISchemeRequest* request;
        WebResponse* answer;
      };
      g_main_context_invoke_full(
          nullptr, G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            auto* pending = static_cast<Pending*>(p);
            finish_request(pending->request, std::move(*pending->answer));
            return G_SOURCE_REMOVE;
          },
          new Pending{request, answer}, [](gpointer p) {
            auto* pending = static_cast<Pending*>(p);
            g_object_unref(pending->request);
            delete pending->answer;
            delete pending;
          });
    }));
  }

#ifdef HARBOURFOX_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->app_.package.name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(self->app_.package.major),
                                        static_cast<guint64>(self->app_.package.minor),
                                        static_cast<guint64>(self->app_.package.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                       return static_cast<GtkShell*>(d)->view_;
                     }),
                     self);
  }
#endif

  ApplicationContext app_;
  std::unique_ptr<Platform> platform_;
  Bridge bridge_;
  // Joined before the bridge goes, so no task outlives the services it uses.
  WorkerPool pool_;
  ServiceContext service_ctx_;
  WebKitWebContext* web_context_ = nullptr;
  GtkWidget* window_ = nullptr;
  // The label of the one window: the grants are bound to it.
  std::string label_;
  WebKitWebView* view_ = nullptr;
  // The address of the document the view last committed to.
  std::string committed_uri_;
  std::string fatal_;
};

}  // namespace

Result<std::unique_ptr<Shell>> Builder::build(ApplicationContext app) && {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: cannot open the display");
  g_set_prgname(app.package.package_name.c_str());
  g_set_application_name(app.product_name.c_str());
  auto services = std::move(services_);
  for (auto& builtin : make_builtin_services())
    if (builtin) services.push_back(std::move(builtin));
  auto shell = std::make_unique<GtkShell>(std::move(app), std::move(services));
  if (auto r = shell->setup(); !r) return fail(r.error());
  return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace shell
