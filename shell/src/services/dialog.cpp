// The dialog service: the native folder chooser. A chosen folder is admitted
// to the file-system commands for the rest of the run.
#include "common.hpp"
#include "core/path_scope.hpp"
#include "shell/bridge.hpp"
#include "shell/platform.hpp"

namespace shell {

namespace {

// alert and confirm go to commands the grants refuse: the page gets no native
// dialog from them, and an alert does not wait.
constexpr const char* kDialogScript = R"JS((function () {
  window.alert = function (message) {
    window.nativeBridge.invoke("plugin:dialog|message", { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return window.nativeBridge.invoke("plugin:dialog|confirm", { message: String(message) });
  };
})();)JS";

class DialogService : public Service {
 public:
  std::string_view name() const override { return "dialog"; }
  Result<void> setup(ServiceContext& ctx) override {
    ctx_ = &ctx;
    return {};
  }
  void invoke(std::string_view command, const Invocation& call, const Scopes&, Responder r) override {
    if (command != "open") return r.reject(not_found(call));
    const Json* options = arg_optional(call.args, "options");
    if (options && !options->is_object()) return r.reject("invalid args: `options` must be an object");
    Json opts = options ? *options : Json::object();
    if (!opts.value("directory", false)) return r.reject("only folder selection is supported");
    if (opts.value("multiple", false)) return r.reject("choosing several folders is not supported");
    std::string title;
    if (opts.contains("title") && opts["title"].is_string()) title = opts["title"].get<std::string>();
    ctx_->platform.choose_folder(title, [r, &folders = ctx_->chosen](std::optional<std::string> chosen) {
      if (!chosen) return r.resolve(Json(nullptr));
      folders.admit(canonical_path(*chosen));
      r.resolve(Json(*chosen));
    });
  }
  std::vector<std::string> init_scripts() const override { return {kDialogScript}; }

 private:
  ServiceContext* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_dialog_service() { return std::make_unique<DialogService>(); }

}  // namespace shell
