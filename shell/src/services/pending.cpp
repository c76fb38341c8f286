// Services whose commands are not implemented yet answer a clear failure.
#include "common.hpp"
#include "shell/bridge.hpp"

namespace shell {

namespace {

class PendingService : public Service {
 public:
  explicit PendingService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  Result<void> setup(ServiceContext&) override { return {}; }
  void invoke(std::string_view, const Invocation& call, const Scopes&, Responder r) override {
    r.reject(not_found(call));
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Service> make_opener_service() { return std::make_unique<PendingService>("shell"); }
std::unique_ptr<Service> make_fs_service() { return std::make_unique<PendingService>("fs"); }
std::unique_ptr<Service> make_http_service() { return std::make_unique<PendingService>("http"); }
std::unique_ptr<Service> make_dialog_service() { return std::make_unique<PendingService>("dialog"); }
std::vector<std::unique_ptr<Service>> make_builtin_services() {
  std::vector<std::unique_ptr<Service>> out;
  for (const char* n : {"path", "event", "window", "webview", "app", "resources", "image", "menu", "keyring"})
    out.push_back(std::make_unique<PendingService>(n));
  return out;
}

}  // namespace shell
