/*
 * Implements the Platform interface on GTK, GIO and libsecret. Tasks reach the main loop as a
 * heap-held closure that GLib runs once and then frees. Folder choosing first hops to the main
 * loop, then picks a parent window. Secrets are stored and found by a single "account" attribute
 * under a schema named from DesktopNames. The object builds that schema once and keeps it beside
 * the strings it points into.
 */
#include "platform_gtk.hpp"

#include <gtk/gtk.h>
#include <libsecret/secret.h>

#include "core/glib_handles.hpp"
#include "environment.hpp"
#include "folder_chooser.hpp"

namespace shell {

namespace {

// Appends ": " and the GError's message when one is set; otherwise only `what` is reported, for
// example "failed to open".
std::string error_text(const char* what, const GErrorSlot& error) {
  return std::string(what) +
         (error.get() && error.get()->message ? std::string(": ") + error.get()->message : std::string());
}

// Wraps the std::function so it can travel through a gpointer.
struct MainTask {
  std::function<void()> fn;
};

gboolean run_main_task(gpointer data) {
  auto* task = static_cast<MainTask*>(data);
  task->fn();
  // G_SOURCE_REMOVE makes the task run once, after which GLib calls free_main_task.
  return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { delete static_cast<MainTask*>(data); }

class GtkPlatform : public Platform {
 public:
  // The attribute list ends with a null name. The 0 and the run of nulls fill libsecret's reserved
  // fields.
  explicit GtkPlatform(const DesktopNames& names)
      : schema_name_(names.secret_schema),
        label_(names.secret_label),
        schema_{schema_name_.c_str(),
                SECRET_SCHEMA_NONE,
                {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                0,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr,
                nullptr} {}

  void choose_folder(const std::string& title, FolderDone done) override {
    post_to_main([title, done = std::move(done)]() mutable {
      GtkWindow* parent = nullptr;
      // The parent is the active toplevel; if none is active, the first one listed. With no
      // toplevels at all, the chooser opens over nothing.
      GListPtr tops(gtk_window_list_toplevels());
      for (GList* l = tops.get(); l; l = l->next)
        if (gtk_window_is_active(GTK_WINDOW(l->data)) || !parent) parent = GTK_WINDOW(l->data);
      tops.reset();
      // A null accept label keeps the desktop's own label.
      show_folder_chooser(parent, title, nullptr, std::move(done));
    });
  }

  Result<void> open_default(const std::string& target) override {
    std::string uri;
    // Only a path starting with '/' is turned into a file URI through GFile. Anything else,
    // including an empty string or a relative path, goes to GIO as given.
    if (!target.empty() && target[0] == '/') {
      GObjectPtr<GFile> file(g_file_new_for_path(target.c_str()));
      uri = GCharPtr(g_file_get_uri(file.get())).get();
    } else {
      uri = target;
    }
    // What the shell set for its web view is no business of the program started.
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    leave_out_of(context.get());
    GErrorSlot error;
    // GIO hands the address to the default handler directly: no command line
    // is built from it.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), error.out()))
      return fail(error_text("failed to open", error));
    return {};
  }

  // Opens the service with a session and its collections ahead of the first lookup. Errors are
  // dropped here, so a later lookup is what reports them.
  void prepare_secrets() override {
    // libsecret keeps the service it made for later calls in this process.
    GObjectPtr<SecretService> service(secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_LOAD_COLLECTIONS | SECRET_SERVICE_OPEN_SESSION), nullptr,
        nullptr));
  }

  // Fails when the service can't be reached, the search fails, a matching item is locked, or its
  // secret can't be loaded. Returns an empty optional when nothing matches, and otherwise the text
  // of the first item that yields a secret.
  Result<std::optional<std::string>> secret_lookup(const std::string& account) override {
    GErrorSlot service_error;
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, service_error.out()));
    if (!service) return fail(error_text("credential store unavailable", service_error));
    GHashTablePtr attrs(g_hash_table_new(g_str_hash, g_str_equal));
    // The table owns neither key nor value. It borrows account's buffer and is dropped right after
    // the search.
    g_hash_table_insert(attrs.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GErrorSlot search_error;
    GObjectListPtr items(secret_service_search_sync(service.get(), &schema_, attrs.get(), SECRET_SEARCH_ALL, nullptr,
                                                    search_error.out()));
    attrs.reset();
    if (search_error) return fail(error_text("credential store read failed", search_error));
    for (GList* l = items.get(); l; l = l->next) {
      SecretItem* item = SECRET_ITEM(l->data);
      // One locked item ends the whole lookup rather than moving on to the next.
      if (secret_item_get_locked(item)) return fail(std::string("credential store is locked"));
      GErrorSlot load_error;
      if (!secret_item_load_secret_sync(item, nullptr, load_error.out()))
        return fail(error_text("credential store read failed", load_error));
      // A missing secret moves on to the next item; a secret that isn't text ends the search with
      // nothing.
      if (GlibHandle<SecretValue, secret_value_unref> value{secret_item_get_secret(item)}) {
        const char* text = secret_value_get_text(value.get());
        if (text) return std::optional<std::string>(std::string(text));
        break;
      }
    }
    return std::optional<std::string>{};
  }

  Result<void> secret_store(const std::string& account, const std::string& secret) override {
    GErrorSlot error;
    // Goes into the default collection under label_. libsecret replaces the secret of an item
    // whose schema and account already match.
    gboolean ok = secret_password_store_sync(&schema_, SECRET_COLLECTION_DEFAULT, label_.c_str(), secret.c_str(),
                                             nullptr, error.out(), "account", account.c_str(), nullptr);
    if (!ok) return fail(error_text("credential store write failed", error));
    return {};
  }

  Result<void> secret_clear(const std::string& account) override {
    GErrorSlot error;
    // FALSE with no error means there was nothing to remove.
    secret_password_clear_sync(&schema_, nullptr, error.out(), "account", account.c_str(), nullptr);
    if (error) return fail(error_text("credential store delete failed", error));
    return {};
  }

  // A null context is GLib's default main context. The task runs at once when the calling thread
  // already owns that context, and otherwise is queued there.
  void post_to_main(std::function<void()> task) override {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_task, new MainTask{std::move(task)},
                               free_main_task);
  }

  // GIO's resolver is the one the web view asks, so the service and the
  // page's own resources take the same way out: the desktop's proxy settings,
  // or on a desktop without settings of its own the environment's variables.
  std::optional<std::vector<std::string>> proxies_for(const std::string& url) override {
    GErrorSlot error;
    GlibHandle<char*, g_strfreev> answer(
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, error.out()));
    if (!answer) return std::nullopt;
    std::vector<std::string> out;
    for (char** p = answer.get(); *p; ++p) out.emplace_back(*p);
    return out;
  }

 private:
  // Kept as members because schema_ points into schema_name_'s characters, and label_ is passed on
  // every store.
  std::string schema_name_;
  std::string label_;
  // Refers to schema_name_, so it is declared after it.
  SecretSchema schema_;
};

}  // namespace

std::unique_ptr<Platform> make_gtk_platform(const DesktopNames& names) { return std::make_unique<GtkPlatform>(names); }

}  // namespace shell
