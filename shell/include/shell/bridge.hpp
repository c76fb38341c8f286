#pragma once
// The command bridge: every call from a page is admitted against the grants,
// then handed to the service that owns its group.
//
// Transport between the page and the backend (the backend carries it, the page
// script from page_script() speaks it):
//   request:  POST <ipc scheme>://localhost/<percent-encoded command name>
//             Content-Type: application/json         body = JSON arguments, or
//             Content-Type: application/octet-stream body = raw bytes
//             further headers of the call are passed as request headers
//             X-Ipc-Key: the page key (only the sending script knows it)
//             Origin: the calling frame's origin (set by the web view)
//   answer:   200, Content-Type: application/json          a JSON reply
//             200, Content-Type: application/octet-stream  a bytes reply
//             400, Content-Type: text/plain; charset=utf-8 the bare failure text
//             every answer carries Access-Control-Allow-Origin: <app origin>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

class Bridge {
 public:
  Bridge(const ApplicationContext& app, std::vector<std::unique_ptr<Service>> services);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Sets up every service in registration order; the first failure stops start-up.
  Result<void> setup(ServiceContext& ctx);
  // Admits and runs one call. The responder is settled exactly once, possibly
  // on another thread.
  void dispatch(Invocation call, Responder responder);
  // The script that defines window.nativeBridge for the app's own pages,
  // followed by the services' page scripts. Injected into the page's own
  // world before the page's scripts.
  std::string page_script() const;
  // The script that sends what window.nativeBridge is given to the bridge
  // scheme below `ipc_base_url`, with `page_key`. Injected into the top frame
  // of the app's pages only, in a script world of its own.
  static std::string sender_script(const std::string& ipc_base_url, std::string_view page_key);
  // The application is exiting: every service gets the notice.
  void exit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The native services the host registers, and the shell's own built-in groups.
// "shell": opens what the built-in rule admits (mail, telephone and web
// addresses) and the paths `paths` admits, given the application's folders;
// without it no path is opened.
using OpenPathRule = std::function<bool(const std::string& target, const Folders& folders)>;
std::unique_ptr<Service> make_opener_service(OpenPathRule paths = nullptr);
std::unique_ptr<Service> make_fs_service();     // "fs"
std::unique_ptr<Service> make_store_service();  // "store"
// "http". How long the HTTP client waits on a silent peer. A transfer that moves no
// byte either way for `stall` fails, as does a connect not made within
// `connect` when the request names no connect time-out of its own. There is
// no limit on the whole request: a large transfer goes on while bytes move.
struct HttpLimits {
  std::chrono::milliseconds stall{60'000};
  std::chrono::milliseconds connect{30'000};
};
std::unique_ptr<Service> make_http_service(HttpLimits limits = {});
std::unique_ptr<Service> make_dialog_service();  // "dialog"
// path, event, window, webview, app, resources, image, menu, tray, then the channel
// service and the credential store ("keyring").
std::vector<std::unique_ptr<Service>> make_builtin_services();

}  // namespace shell
