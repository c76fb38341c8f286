// Interim bridge: refuses every call until the grants and services land.
#include "shell/bridge.hpp"

namespace shell {

struct Bridge::Impl {
  const ApplicationContext& app;
  std::vector<std::unique_ptr<Service>> services;
};

Bridge::Bridge(const ApplicationContext& app, std::vector<std::unique_ptr<Service>> services)
    : impl_(std::make_unique<Impl>(Impl{app, std::move(services)})) {}
Bridge::~Bridge() = default;

Result<void> Bridge::setup(ServiceContext& ctx) {
  for (auto& s : impl_->services)
    if (auto r = s->setup(ctx); !r) return r;
  return {};
}

void Bridge::dispatch(Invocation call, Responder responder) {
  responder.reject("Command " + call.command + " not allowed by ACL");
}

std::string Bridge::page_script(const std::string&) const { return {}; }

void Bridge::exit() {
  for (auto& s : impl_->services) s->on_exit();
}

std::unique_ptr<Service> make_opener_service() { return nullptr; }
std::unique_ptr<Service> make_fs_service() { return nullptr; }
std::unique_ptr<Service> make_store_service() { return nullptr; }
std::unique_ptr<Service> make_http_service() { return nullptr; }
std::unique_ptr<Service> make_dialog_service() { return nullptr; }
std::vector<std::unique_ptr<Service>> make_builtin_services() { return {}; }

}  // namespace shell
