#include "platform_gtk.hpp"

#include <gtk/gtk.h>
#include <libsecret/secret.h>

namespace shell {

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using ErrorPtr = std::unique_ptr<GError, Deleter<GError, g_error_free>>;


const SecretSchema* session_schema() {
  static const SecretSchema schema = {
      "com.harbourfox.desktop.Session",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string error_text(const char* what, GError* error) {
  return std::string(what) + (error && error->message ? std::string(": ") + error->message : std::string());
}

struct MainTask {
  std::function<void()> fn;
};

gboolean run_main_task(gpointer data) {
  auto* task = static_cast<MainTask*>(data);
  task->fn();
  return G_SOURCE_REMOVE;
}

void free_main_task(gpointer data) { delete static_cast<MainTask*>(data); }

class GtkPlatform : public Platform {
 public:
  void choose_folder(const std::string& title,
                     std::function<void(std::optional<std::string>)> done) override {
    post_to_main([title, done = std::move(done)]() mutable {
      GtkWindow* parent = nullptr;
      GList* tops = gtk_window_list_toplevels();
      for (GList* l = tops; l; l = l->next)
        if (gtk_window_is_active(GTK_WINDOW(l->data)) || !parent) parent = GTK_WINDOW(l->data);
      g_list_free(tops);
      GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
          title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      auto* cb = new std::function<void(std::optional<std::string>)>(std::move(done));
      g_signal_connect_data(
          chooser, "response",
          G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* done = static_cast<std::function<void(std::optional<std::string>)>*>(data);
            std::optional<std::string> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
              if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                chosen = path;
                g_free(path);
              }
            }
            (*done)(std::move(chosen));
            g_object_unref(dialog);
          }),
          cb,
          +[](gpointer data, GClosure*) { delete static_cast<std::function<void(std::optional<std::string>)>*>(data); },
          GConnectFlags(0));
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
  }

  Result<void> open_default(const std::string& target) override {
    std::string uri;
    if (!target.empty() && target[0] == '/') {
      GFile* file = g_file_new_for_path(target.c_str());
      char* u = g_file_get_uri(file);
      uri = u;
      g_free(u);
      g_object_unref(file);
    } else {
      uri = target;
    }
    GError* raw = nullptr;
    // GIO hands the address to the default handler directly: no command line
    // is built from it.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
      ErrorPtr error(raw);
      return fail(error_text("failed to open", raw));
    }
    return {};
  }

  Result<std::optional<std::string>> secret_lookup(const std::string& account) override {
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &raw);
    if (!service) {
      ErrorPtr error(raw);
      return fail(error_text("credential store unavailable", raw));
    }
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    GList* items = secret_service_search_sync(service, session_schema(), attrs, SECRET_SEARCH_ALL, nullptr, &raw);
    g_hash_table_unref(attrs);
    Result<std::optional<std::string>> out = std::optional<std::string>{};
    if (raw) {
      ErrorPtr error(raw);
      out = fail(error_text("credential store read failed", raw));
    } else {
      for (GList* l = items; l; l = l->next) {
        SecretItem* item = SECRET_ITEM(l->data);
        if (secret_item_get_locked(item)) {
          out = fail(std::string("credential store is locked"));
          break;
        }
        if (!secret_item_load_secret_sync(item, nullptr, &raw)) {
          ErrorPtr error(raw);
          out = fail(error_text("credential store read failed", raw));
          break;
        }
        if (SecretValue* value = secret_item_get_secret(item)) {
          const char* text = secret_value_get_text(value);
          if (text) out = std::optional<std::string>(std::string(text));
          secret_value_unref(value);
          break;
        }
      }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return out;
  }

  Result<void> secret_store(const std::string& account, const std::string& secret) override {
    GError* raw = nullptr;
    gboolean ok = secret_password_store_sync(session_schema(), SECRET_COLLECTION_DEFAULT,
                                             "harbourFox session", secret.c_str(), nullptr, &raw,
                                             "account", account.c_str(), nullptr);
    if (!ok) {
      ErrorPtr error(raw);
      return fail(error_text("credential store write failed", raw));
    }
    return {};
  }

  Result<void> secret_clear(const std::string& account) override {
    GError* raw = nullptr;
    // FALSE with no error means there was nothing to remove.
    secret_password_clear_sync(session_schema(), nullptr, &raw, "account", account.c_str(), nullptr);
    if (raw) {
      ErrorPtr error(raw);
      return fail(error_text("credential store delete failed", raw));
    }
    return {};
  }

  void post_to_main(std::function<void()> task) override {
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_main_task, new MainTask{std::move(task)},
                               free_main_task);
  }
};

}  // namespace

std::unique_ptr<Platform> make_gtk_platform() { return std::make_unique<GtkPlatform>(); }

}  // namespace shell
