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

std::unique_ptr<Service> make_http_service() { return std::make_unique<PendingService>("http"); }
}  // namespace shell
