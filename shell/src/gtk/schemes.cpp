#include "gtk/schemes.hpp"

#include <libsoup/soup.h>

#include <map>
#include <string>

#include "core/glib_handles.hpp"
#include "core/heap.hpp"
#include "core/ipc_request.hpp"
#include "core/web_files.hpp"

namespace shell {

namespace {

struct SchemeTargets {
  Runtime& runtime;
  const WindowState& window;
};

// Finishes a scheme request with a complete answer. The body's bytes move
// into the stream without a copy.
void finish_request(WebKitURISchemeRequest* request, WebResponse response) {
  auto* body = new Bytes(std::move(response.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) {
        auto* done = static_cast<Bytes*>(p);
        const std::size_t size = done->size();
        delete done;
        note_large_release(size);
      },
      body));
  const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  bytes.reset();
  GObjectPtr<WebKitURISchemeResponse> answer(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), response.content_type.c_str());
  // Once a header map is set it replaces the content type, so the type goes in too.
  // The response takes the header map over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  std::uint8_t buffer[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), buffer, buffer + n);
  }
  return body;
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<SchemeTargets*>(data);
  const ApplicationContext& app = self->runtime.app();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto answer = serve_web_request(app, uri ? uri : "", app.names.origin,
                                  [](const std::string& line) { g_debug("%s", line.c_str()); });
  if (!answer) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, answer.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  finish_request(request, std::move(*answer));
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<SchemeTargets*>(data);
  const std::string origin = self->runtime.app().names.origin;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::map<std::string, std::string> headers;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) headers[name] = value;
  }
  if (method && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    finish_request(request, ipc_preflight(origin));
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The body is read only for a request that the bridge's own sending script
  // made, and refused before that for anything else. That is what keeps a
  // page from crashing the shell: WebKit here crashes inside
  // webkit_uri_scheme_request_get_http_body when a request body holds a Blob
  // (new Blob(...), or a FormData with one), and nothing the handler can see
  // beforehand tells such a body apart: the page chooses the Content-Type,
  // no request carries a Content-Length, and a FormData with a Blob looks like
  // one without (a stream body WebKit refuses itself). Only the sending
  // script knows the page key; it runs in a world of its own in the top
  // frame of the app's pages, so no page script
  // of any frame can read the key or change what the script sends, and it
  // sends nothing but text or bytes, whatever the page hands it.
  const char* current = self->window.view ? webkit_web_view_get_uri(self->window.view) : nullptr;
  const IpcSender sender{self->window.view && webkit_uri_scheme_request_get_web_view(request) == self->window.view,
                         self->window.committed_uri, current ? current : ""};
  if (auto refusal = ipc_refuse_sender(uri ? uri : "", kIpcBaseUrl, headers, sender, self->window.page_key, origin)) {
    finish_request(request, std::move(*refusal));
    return;
  }
  Bytes body = read_body(request);
  const std::size_t body_size = body.size();
  auto call = ipc_invocation(uri ? uri : "", kIpcBaseUrl, headers, std::move(body), origin, self->window.label);
  if (!call) {
    finish_request(request, ipc_refusal(call.error(), origin));
    return;
  }
  g_object_ref(request);
  self->runtime.bridge().dispatch(
      std::move(*call), Responder([request, origin, body_size](bool ok, Reply reply, std::string failure) {
        // The call's body has been taken in by now.
        note_large_release(body_size);
        // Holds the reference taken above until the answer is handed over.
        struct Pending {
          GObjectPtr<WebKitURISchemeRequest> request;
          WebResponse answer;
        };
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
              auto* pending = static_cast<Pending*>(p);
              finish_request(pending->request.get(), std::move(pending->answer));
              return G_SOURCE_REMOVE;
            },
            new Pending{GObjectPtr<WebKitURISchemeRequest>(request), ipc_answer(ok, reply, failure, origin)},
            [](gpointer p) { delete static_cast<Pending*>(p); });
      }));
}

void register_scheme(WebKitWebContext* context, const std::string& scheme, WebKitURISchemeRequestCallback handler,
                     SchemeTargets* targets) {
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handler, targets, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace

void serve_schemes(WebKitWebContext* context, Runtime& runtime, const WindowState& window) {
  // Both handlers share one record; it lives as long as the context.
  auto* targets = new SchemeTargets{runtime, window};
  g_object_set_data_full(G_OBJECT(context), "shell-scheme-targets", targets,
                         [](gpointer p) { delete static_cast<SchemeTargets*>(p); });
  register_scheme(context, runtime.app().names.scheme, &on_app_request, targets);
  register_scheme(context, std::string(kIpcScheme), &on_ipc_request, targets);
}

}  // namespace shell
