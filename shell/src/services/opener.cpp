// The system open action: opens an admitted address, or a path the host's rule
// admits, with the system's default handler, and puts the link handler into
// every page.
#include "opener.hpp"

#include <glib.h>

#include "common.hpp"
#include "shell/bridge.hpp"
#include "shell/platform.hpp"

namespace shell {

namespace {

// A word character in the Unicode sense: letter, mark, decimal digit or connector
// punctuation. Other numbers such as superscripts are not word characters.
bool unicode_word(gunichar c) {
  // Classified by GLib's general category for the code point.
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_CONNECT_PUNCTUATION:
      return true;
    default:
      return false;
  }
}

// LF, CR, U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
bool line_break(gunichar c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

}  // namespace

bool builtin_open_rule(const std::string& target) {
  if (!g_utf8_validate(target.data(), static_cast<gssize>(target.size()), nullptr)) return false;
  std::size_t skip = 0;
  for (const char* prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (target.rfind(prefix, 0) == 0) {
      skip = std::char_traits<char>::length(prefix);
      break;
    }
  }
  if (skip == 0) return false;
  const char* p = target.c_str() + skip;
  const char* end = target.c_str() + target.size();
  if (p >= end || !unicode_word(g_utf8_get_char(p))) return false;
  p = g_utf8_next_char(p);
  return p < end && !line_break(g_utf8_get_char(p));
}

namespace {

// Catches clicks on links that open in a new window and whose address matches the same schemes,
// and hands them to this service's open command; a failed open is ignored. When the body is not
// there yet, it attaches on DOMContentLoaded.
constexpr const char* kLinkHandler = R"JS((function () {
  var attach = function () {
    document.body.addEventListener("click", function (event) {
      var target = event.target;
      var link = target && target.closest ? target.closest("a") : null;
      if (!link) return;
      var href = link.href;
      if (!href || link.target !== "_blank") return;
      if (!/^(https?:\/\/|mailto:|tel:)/.test(href)) return;
      event.preventDefault();
      window.nativeBridge.invoke("plugin:shell|open", { path: href }).catch(function () {});
    });
  };
  if (document.readyState === "complete" || document.readyState === "interactive") {
    if (document.body) attach(); else document.addEventListener("DOMContentLoaded", attach);
  } else {
    window.addEventListener("DOMContentLoaded", attach);
  }
})();)JS";

class OpenerService : public Service {
 public:
  explicit OpenerService(OpenPathRule paths) : paths_(std::move(paths)) {}
  std::string_view name() const override { return "shell"; }
  Result<void> setup(ServiceContext& ctx) override {
    ctx_ = &ctx;
    return {};
  }
  void invoke(std::string_view command, const Invocation& call, const Scopes&, Responder r) override {
    if (command != "open") return r.reject(not_found(call));
    auto path = arg_string(call.args, "path");
    if (!path) return r.reject(path.error());
    // "with" is accepted only when it is absent or an empty string.
    if (const Json* with = arg_optional(call.args, "with");
        with && !(with->is_string() && with->get<std::string>().empty()))
      return r.reject("opening with a named program is not supported");
    // The built-in rule is tried first, then the host's rule, which gets the app folders.
    if (!builtin_open_rule(*path) && !(paths_ && paths_(*path, ctx_->folders)))
      return r.reject("Not allowed to open path " + *path);
    // The open runs on the main thread; the responder is copied into the task and settled there.
    ctx_->platform.post_to_main([this, target = *path, r] {
      auto opened = ctx_->platform.open_default(target);
      opened ? r.resolve(Json(nullptr)) : r.reject(opened.error());
    });
  }
  std::vector<std::string> init_scripts() const override { return {kLinkHandler}; }

 private:
  OpenPathRule paths_;
  ServiceContext* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_opener_service(OpenPathRule paths) {
  return std::make_unique<OpenerService>(std::move(paths));
}

}  // namespace shell
