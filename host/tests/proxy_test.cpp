// The HTTP client takes the way out that the desktop's proxy settings give,
// as the web view does: the GTK platform asks GIO, whose answer is final.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "../../shell/tests/forward_proxy.hpp"
#include "../../shell/tests/service_harness.hpp"
#include "core/glib_handles.hpp"
#include "core/path_scope.hpp"
#include "gtk/platform_gtk.hpp"

namespace {

using namespace shell;
namespace rig = shell::testing;

// Drains the default main context without blocking, so pending work such as change notifications
// of the settings runs before the platform is asked again.
void set_proxy_mode(GSettings* proxy, const char* mode) {
  g_settings_set_string(proxy, "mode", mode);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(DesktopProxy, TheDesktopSettingsDecideOverTheEnvironment) {
  // Desktop settings held in memory; the environment names a proxy where nothing listens.
  g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
  // Marks the session as GNOME so that GIO's proxy resolver reads the org.gnome.system.proxy
  // settings.
  g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
  // Port 1 has no listener: a request that followed the environment's proxy would fail instead of
  // reaching either test proxy.
  g_setenv("http_proxy", "http://127.0.0.1:1", TRUE);
  rig::ForwardProxy forward, peer;  // the desktop's proxy, and the peer reached without one
  GObjectPtr<GSettings> proxy(g_settings_new("org.gnome.system.proxy"));
  const char* none[] = {nullptr};
  // Emptied so that the localhost target is not exempted from the manual proxy.
  g_settings_set_strv(proxy.get(), "ignore-hosts", none);
  GObjectPtr<GSettings> http(g_settings_new("org.gnome.system.proxy.http"));
  g_settings_set_string(http.get(), "host", "127.0.0.1");
  g_settings_set_int(http.get(), "port", forward.port);
  set_proxy_mode(proxy.get(), "manual");

  ApplicationContext app = rig::test_app();
  auto platform = make_gtk_platform(app.names);
  const std::string origin = "http://localhost:" + std::to_string(peer.port);
  const std::string target = origin + "/api/trpc/catalog.listMachines";
  EXPECT_EQ(platform->proxies_for(target), std::optional(std::vector<std::string>{forward.url()}));

  rig::TempDir home;
  ResourceTable resources;
  ChosenFolders chosen;
  // `spawn` runs each task on its own detached thread.
  ServiceContext ctx{app,       Folders{home.str(), home.str() + "/data", home.str() + "/cache"},
                     *platform, [](std::function<void()> task) { std::thread(std::move(task)).detach(); },
                     resources, chosen};
  ctx.files = std::make_shared<FileRule>(app, ctx.folders, chosen);
  auto service = make_http_service();
  ASSERT_TRUE(service->setup(ctx).ok());
  // The scope admits every URL under the peer's origin, which the "fetch" call below must pass.
  Scope urls{{Json{{"url", origin + "/**"}}}, {}};
  // Creates a request with "fetch", then sends it by its rid with "fetch_send" and returns the
  // settled answer of the send.
  auto send = [&]() {
    auto created = rig::settle([&](Responder r) {
      service->invoke("fetch", rig::call("plugin:http|fetch", {{"clientConfig", {{"url", target}}}}),
                      Scopes{&urls, nullptr}, std::move(r));
    });
    EXPECT_TRUE(created.ok) << created.failure;
    return rig::settle([&](Responder r) {
      service->invoke("fetch_send", rig::call("plugin:http|fetch_send", {{"rid", created.json()}}), {}, std::move(r));
    });
  };
  // Drops the response body by the rid in the head; the responder ignores the outcome.
  auto cancel_body = [&](const rig::Answer& head) {
    service->invoke("fetch_cancel_body", rig::call("plugin:http|fetch_cancel_body", {{"rid", head.json()["rid"]}}), {},
                    Responder([](bool, Reply, std::string) {}));
  };
  auto through = send();
  ASSERT_TRUE(through.ok) << through.failure;
  cancel_body(through);
  ASSERT_EQ(forward.heads().size(), 1u);
  // `rfind(..., 0) == 0` means "starts with": through a proxy the request line carries the
  // absolute URL, while the direct request on the peer carries only the path.
  EXPECT_EQ(forward.heads()[0].rfind("GET " + target + " HTTP/1.1\r\n", 0), 0u) << forward.heads()[0];
  EXPECT_TRUE(peer.heads().empty());

  // No proxy on the desktop: a direct connection, and the environment's proxy stays unused.
  set_proxy_mode(proxy.get(), "none");
  EXPECT_EQ(platform->proxies_for(target), std::optional(std::vector<std::string>{"direct://"}));
  auto direct = send();
  ASSERT_TRUE(direct.ok) << direct.failure;
  cancel_body(direct);
  ASSERT_EQ(peer.heads().size(), 1u);
  EXPECT_EQ(peer.heads()[0].rfind("GET /api/trpc/catalog.listMachines HTTP/1.1\r\n", 0), 0u) << peer.heads()[0];
  // Still one head: the direct request did not pass through the desktop's proxy.
  EXPECT_EQ(forward.heads().size(), 1u);
  service->on_exit();
}

}  // namespace
