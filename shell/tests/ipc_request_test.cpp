// The bridge transport's request and answer forms.
#include <gtest/gtest.h>

#include "core/ipc_request.hpp"

namespace shell {
namespace {

// kBase is the bridge address prefix: a call's URL must start with it, and the rest of the path,
// percent-decoded, is the command name. An address with nothing after it or with another prefix is
// refused.
constexpr std::string_view kBase = "ipc://localhost/";
// kApp is the app's own origin. Callers count as local only when they match it, and every answer
// and refusal echoes it in Access-Control-Allow-Origin.
constexpr std::string_view kApp = "harbourfox://localhost";

// Copies the characters into Bytes so that JSON text can be passed as a request body.
Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string header(const WebResponse& r, std::string_view name) {
  for (const auto& [n, v] : r.headers)
    if (n == name) return v;
  return "<none>";
}

// A JSON body is parsed into args and then cleared. The query part of the URL is dropped from the
// command, and the window label fills both caller.window and caller.webview.
TEST(IpcRequest, BuildsTheInvocationFromAJsonCall) {
  auto call = ipc_invocation("ipc://localhost/plugin%3Afs%7Cread_dir?ignored", kBase,
                             {{"Content-Type", "application/json; charset=utf-8"},
                              {"Origin", "harbourfox://localhost"},
                              {"X-Options", "{\"a\":1}"}},
                             bytes(R"({"path":"/tmp","options":{"baseDir":14}})"), kApp, "main");
  ASSERT_TRUE(call.ok()) << call.error();
  // %3A and %7C are the percent escapes for ':' and '|', so the command comes out in its plain
  // form.
  EXPECT_EQ(call->command, "plugin:fs|read_dir");
  EXPECT_EQ(call->args["path"], "/tmp");
  EXPECT_EQ(call->args["options"]["baseDir"], 14);
  EXPECT_TRUE(call->body.empty());
  // Header names are stored lowercased, so services must look them up in lower case. The spelling
  // the page used is not kept as a key.
  EXPECT_EQ(call->headers.at("x-options"), "{\"a\":1}");
  EXPECT_EQ(call->headers.count("X-Options"), 0u);
  EXPECT_EQ(call->caller.window, "main");
  EXPECT_EQ(call->caller.webview, "main");
  EXPECT_EQ(call->caller.origin, "harbourfox://localhost");
  // The Origin header equals kApp, which is what makes this caller local.
  EXPECT_TRUE(call->caller.local);
}

// An octet-stream body is passed through byte for byte, including zero and 0xff bytes. A caller
// whose Origin differs from kApp, or who sends no Origin at all, is not local.
TEST(IpcRequest, KeepsRawBodiesAndMarksForeignFrames) {
  const Bytes raw{0x00, 0xff, 0x7b, 0x0a};
  auto call = ipc_invocation("ipc://localhost/plugin%3Afs%7Cwrite_file", kBase,
                             {{"content-type", "application/octet-stream"}, {"origin", "https://evil.example"}}, raw,
                             kApp, "main");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->body, raw);
  // args is still an empty object rather than null, so services can index it without checking its
  // type.
  EXPECT_TRUE(call->args.is_object() && call->args.empty());
  EXPECT_EQ(call->caller.origin, "https://evil.example");
  EXPECT_FALSE(call->caller.local);

  auto no_origin = ipc_invocation("ipc://localhost/x", kBase, {}, {}, kApp, "main");
  ASSERT_TRUE(no_origin.ok());
  EXPECT_FALSE(no_origin->caller.local);

  // The caller is the window that sent the call, whatever its label: a window
  // not named in the grants must not pass as "main".
  auto other = ipc_invocation("ipc://localhost/x", kBase, {{"origin", "harbourfox://localhost"}}, {}, kApp, "settings");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->caller.window, "settings");
  EXPECT_EQ(other->caller.webview, "settings");
}

// X-Ipc-Args carries the JSON arguments percent-encoded, and X-Ipc-Body-At carries a
// percent-encoded JSON Pointer. The raw body is stored as a binary value at that place and removed
// from body.
TEST(IpcRequest, PutsARawBodyWhereThePageGaveItInTheArguments) {
  const Bytes raw{0x00, 0xff, 0x7b, 0x0a};
  struct Case {
    const char* args;  // the header's JSON, percent-encoded as the page script sends it
    const char* at;    // the body's place, percent-encoded
    // The same place, decoded, which the test uses to find the stored value. The second case
    // checks that the pointer escapes ~1 and ~0 are honoured.
    const char* pointer;
  } cases[] = {
      {"%7B%22clientConfig%22%3A%7B%22url%22%3A%22u%22%2C%22data%22%3Anull%7D%7D", "%2FclientConfig%2Fdata",
       "/clientConfig/data"},
      {"%7B%22a%2Fb~c%22%3A%5B1%2Cnull%5D%7D", "%2Fa~1b~0c%2F1", "/a~1b~0c/1"},
  };
  for (const auto& c : cases) {
    auto call = ipc_invocation("ipc://localhost/cmd", kBase,
                               {{"Content-Type", "application/octet-stream"},
                                {"X-Ipc-Args", c.args},
                                {"X-Ipc-Body-At", c.at},
                                {"path", "kept"}},
                               raw, kApp, "main");
    ASSERT_TRUE(call.ok()) << call.error();
    // at() with a json_pointer throws when the path is absent, so a body placed elsewhere fails
    // the test instead of reading a null.
    const Json& placed = call->args.at(Json::json_pointer(c.pointer));
    ASSERT_TRUE(placed.is_binary()) << c.pointer;
    EXPECT_EQ(Bytes(placed.get_binary()), raw);
    EXPECT_TRUE(call->body.empty());
    // The transport's own headers are spent; the page's stay for the service.
    EXPECT_EQ(call->headers.count("x-ipc-args"), 0u);
    EXPECT_EQ(call->headers.count("x-ipc-body-at"), 0u);
    EXPECT_EQ(call->headers.at("path"), "kept");
  }
  // Placing the body replaces only the one slot: sibling members such as url keep their values.
  auto first = ipc_invocation(
      "ipc://localhost/cmd", kBase,
      {{"content-type", "application/octet-stream"}, {"x-ipc-args", cases[0].args}, {"x-ipc-body-at", cases[0].at}},
      raw, kApp, "main");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->args["clientConfig"]["url"], "u");

  // Arguments with no place for the bytes leave them as the body.
  auto beside = ipc_invocation("ipc://localhost/cmd", kBase,
                               {{"content-type", "application/octet-stream"}, {"x-ipc-args", "%7B%22a%22%3A1%7D"}}, raw,
                               kApp, "main");
  ASSERT_TRUE(beside.ok());
  EXPECT_EQ(beside->args["a"], 1);
  // Without X-Ipc-Body-At the header arguments are used as they are, and the bytes stay in body.
  EXPECT_EQ(beside->body, raw);

  // A list of numbers in JSON arguments stays a list: only the page's bytes become bytes.
  auto listed = ipc_invocation("ipc://localhost/cmd", kBase, {{"content-type", "application/json"}},
                               bytes(R"({"clientConfig":{"data":[1,2,255]}})"), kApp, "main");
  ASSERT_TRUE(listed.ok());
  // Only the body named by X-Ipc-Body-At becomes binary; a JSON array of small numbers is never
  // converted.
  EXPECT_EQ(listed->args["clientConfig"]["data"], Json::array({1, 2, 255}));
}

TEST(IpcRequest, RefusesARawBodyWithNoPlaceForIt) {
  const std::string null_at_a = "%7B%22a%22%3Anull%2C%22b%22%3A1%2C%22l%22%3A%5B%5D%7D";  // {"a":null,"b":1,"l":[]}
  // The target must already exist and hold null. A missing key, a number, an index into an empty
  // array, an index too large to parse, the empty pointer (the whole document) and a pointer
  // without a leading slash are all refused.
  struct Case {
    std::map<std::string, std::string> headers;
    const char* failure;
  } cases[] = {
      {{{"x-ipc-body-at", "%2Fa"}}, "a place for the body of cmd but no arguments"},
      {{{"x-ipc-args", null_at_a}, {"x-ipc-body-at", "%2Fmissing"}}, "no place for the body of cmd at \"/missing\""},
      {{{"x-ipc-args", null_at_a}, {"x-ipc-body-at", "%2Fb"}}, "no place for the body of cmd at \"/b\""},
      {{{"x-ipc-args", null_at_a}, {"x-ipc-body-at", "%2Fl%2F0"}}, "no place for the body of cmd at \"/l/0\""},
      {{{"x-ipc-args", null_at_a}, {"x-ipc-body-at", "%2Fl%2F99999999999999999999999"}},
       "no place for the body of cmd at \"/l/99999999999999999999999\""},
      {{{"x-ipc-args", null_at_a}, {"x-ipc-body-at", ""}}, "no place for the body of cmd at \"\""},
      {{{"x-ipc-args", null_at_a}, {"x-ipc-body-at", "a"}}, "no place for the body of cmd at \"a\""},
      {{{"x-ipc-args", null_at_a}, {"x-ipc-body-at", "%zz"}}, "invalid percent encoding in the body's place of cmd"},
      {{{"x-ipc-args", "%7B%zz"}}, "invalid percent encoding in the arguments of cmd"},
      {{{"x-ipc-args", "%7Bbroken"}}, "invalid JSON in the arguments of cmd"},
      {{{"x-ipc-args", std::string(600, '[') + std::string(600, ']')}},
       "invalid JSON in the arguments of cmd: JSON nested deeper than 512 levels"},
      {{{"content-type", "application/json"}, {"x-ipc-args", "%7B%7D"}},
       "arguments of cmd both in the body and in a header"},
  };
  // The loop mutates each case, so it takes a non-const reference. emplace does not overwrite an
  // existing key, so the last case keeps application/json and fails because arguments came from
  // both the body and the header.
  for (auto& c : cases) {
    c.headers.emplace("content-type", "application/octet-stream");
    auto call = ipc_invocation("ipc://localhost/cmd", kBase, c.headers, Bytes{1, 2}, kApp, "main");
    // Each failure message is compared verbatim, so changing the wording of an error breaks this
    // test.
    ASSERT_FALSE(call.ok()) << c.failure;
    EXPECT_EQ(call.error(), c.failure);
  }
}

// A request passes only when the document URI has exactly the app's scheme and host, with any
// path, query or fragment after it. blob:, about:, data:, a look-alike host, user info, or the app
// URL embedded inside another URL all fail.
TEST(IpcRequest, OnlyTheAppsOwnDocumentsCountAsLocal) {
  // Documents the page makes itself inherit its origin, so the Origin header
  // alone cannot tell them apart.
  struct Case {
    const char* uri;
    bool local;
  } cases[] = {
      {"harbourfox://localhost/", true},
      {"harbourfox://localhost/index.html", true},
      {"harbourfox://localhost/machines/7?tab=history#top", true},
      {"harbourfox://localhost", true},
      {"blob:harbourfox://localhost/6f1c0d1e-7a6b-4b8e-9a53-0d6b1f3f1a2c", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,x", false},
      {"harbourfox://localhost.evil.example/", false},
      {"harbourfox://localhost@evil.example/", false},
      {"https://evil.example/harbourfox://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_app_document(c.uri, kApp), c.local) << c.uri;
}

// ipc_refuse_sender returns nothing when the request is taken and a 400 response otherwise. It
// works from the URL and headers alone, so it can turn a call away before its body is read.
TEST(IpcRequest, TakesOnlyRequestsOfTheSendingScriptBeforeTheBodyIsRead) {
  // 64 characters, the same length make_page_key produces, so the wrong, longer and prefix cases
  // differ only in content or length.
  const std::string key(64, 'a');
  const std::string app_page = "harbourfox://localhost/machines/7";
  const std::map<std::string, std::string> sent{{"Origin", "harbourfox://localhost"}, {"X-Ipc-Key", key}};
  // The refused cases below change each of the three values in turn: the flag set to false, the
  // first URI a blob: document, the second about:blank. Each of them alone is enough to refuse.
  const IpcSender ours{true, app_page, app_page};
  const std::string refused = "Command plugin:fs|write_text_file not allowed by ACL";
  const std::string url = "ipc://localhost/plugin%3Afs%7Cwrite_text_file";
  auto refusal = [&](const std::map<std::string, std::string>& headers, const IpcSender& sender,
                     std::string_view page_key) {
    auto r = ipc_refuse_sender(url, kBase, headers, sender, page_key, kApp);
    if (!r) return std::string("taken");
    EXPECT_EQ(r->status, 400);
    // The refusal carries the app origin so the page's script can read the refusal text.
    EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), kApp);
    return std::string(r->body.begin(), r->body.end());
  };
  EXPECT_EQ(refusal(sent, ours, key), "taken");
  // Header names are matched without regard to case, as in ipc_invocation.
  EXPECT_EQ(refusal({{"origin", "harbourfox://localhost"}, {"x-ipc-key", key}}, ours, key), "taken");

  struct Case {
    const char* what;
    std::map<std::string, std::string> headers;
    IpcSender sender;
  } cases[] = {
      // What a child frame or the page's own raw fetch sends: no key, or a guess.
      {"no key", {{"Origin", "harbourfox://localhost"}}, ours},
      {"an empty key", {{"Origin", "harbourfox://localhost"}, {"X-Ipc-Key", ""}}, ours},
      {"a wrong key", {{"Origin", "harbourfox://localhost"}, {"X-Ipc-Key", std::string(63, 'a') + "b"}}, ours},
      {"a longer key", {{"Origin", "harbourfox://localhost"}, {"X-Ipc-Key", key + "a"}}, ours},
      {"a prefix of the key", {{"Origin", "harbourfox://localhost"}, {"X-Ipc-Key", key.substr(0, 32)}}, ours},
      // The key, but not from the app's own top document in the window's view.
      {"an opaque origin", {{"Origin", "null"}, {"X-Ipc-Key", key}}, ours},
      {"no origin", {{"X-Ipc-Key", key}}, ours},
      {"another view", sent, {false, app_page, app_page}},
      {"a blob: document committed", sent, {true, "blob:harbourfox://localhost/1", app_page}},
      {"leaving for about:blank", sent, {true, app_page, "about:blank"}},
  };
  // Every refusal carries the same text, naming the command decoded from the URL, so the response
  // never says which check failed.
  for (const auto& c : cases) EXPECT_EQ(refusal(c.headers, c.sender, key), refused) << c.what;
  // A window that has no key takes nothing, not even a request with an empty one.
  EXPECT_EQ(refusal({{"Origin", "harbourfox://localhost"}, {"X-Ipc-Key", ""}}, ours, ""), refused);
  // The refusal names what the address names, or says what is wrong with it.
  EXPECT_EQ(refusal({}, ours, key), refused);
  // An address outside kBase is refused with text that names the bad address instead of a command.
  auto bad = ipc_refuse_sender("harbourfox://localhost/x", kBase, {}, ours, key, kApp);
  ASSERT_TRUE(bad);
  EXPECT_EQ(std::string(bad->body.begin(), bad->body.end()), "invalid bridge address: harbourfox://localhost/x");
}

// make_page_key gives 64 lowercase hex characters, and two calls return different keys.
// ipc_invocation strips X-Ipc-Key, so a service never sees the key, while the page's other headers
// are passed through.
TEST(IpcRequest, PageKeysAreFreshAndNeverReachAService) {
  auto a = make_page_key(), b = make_page_key();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  auto call = ipc_invocation("ipc://localhost/cmd", kBase, {{"X-Ipc-Key", *a}, {"path", "kept"}}, {}, kApp, "main");
  ASSERT_TRUE(call.ok());
  EXPECT_EQ(call->headers.count("x-ipc-key"), 0u);
  EXPECT_EQ(call->headers.at("path"), "kept");
}

TEST(IpcRequest, RefusesMalformedRequests) {
  EXPECT_FALSE(
      ipc_invocation("ipc://localhost/cmd", kBase, {{"content-type", "application/json"}}, bytes("{oops"), kApp, "main")
          .ok());
  // An empty command after kBase is refused, as is an address with a different scheme.
  EXPECT_FALSE(ipc_invocation("ipc://localhost/", kBase, {}, {}, kApp, "main").ok());
  EXPECT_FALSE(ipc_invocation("harbourfox://localhost/cmd", kBase, {}, {}, kApp, "main").ok());
  // Arguments nested beyond the bound are refused before any value is built.
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::map<std::string, std::string> json{{"content-type", "application/json"}};
  // Exactly 512 levels are accepted and 513 are refused. The 100000-level case checks that the
  // bound is enforced while parsing, not after a deep value has been built.
  EXPECT_TRUE(ipc_invocation("ipc://localhost/cmd", kBase, json, bytes(nested(512)), kApp, "main").ok());
  for (std::size_t levels : {513, 100000}) {
    auto deep = ipc_invocation("ipc://localhost/cmd", kBase, json, bytes(nested(levels)), kApp, "main");
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error(), "invalid JSON in the body of cmd: JSON nested deeper than 512 levels");
  }
  // An empty JSON body is no arguments rather than an error.
  auto empty = ipc_invocation("ipc://localhost/cmd", kBase, {{"content-type", "application/json"}}, {}, kApp, "main");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->args.is_object());
}

TEST(IpcRequest, AnswersCarryTheirFormAndTheAppOrigin) {
  // The third argument is error text, which is left empty on success. A Json value is serialised
  // compactly as application/json.
  const auto json = ipc_answer(true, Json{{"ok", true}}, "", kApp);
  EXPECT_EQ(json.status, 200);
  EXPECT_EQ(header(json, "Content-Type"), "application/json");
  EXPECT_EQ(std::string(json.body.begin(), json.body.end()), R"({"ok":true})");

  // A Bytes value is sent unchanged as application/octet-stream; the trailing zero byte is kept.
  const auto raw = ipc_answer(true, Bytes{1, 2, 0}, "", kApp);
  EXPECT_EQ(header(raw, "Content-Type"), "application/octet-stream");
  EXPECT_EQ(raw.body, (Bytes{1, 2, 0}));

  // When the first argument is false, the value is ignored and the message becomes a plain-text
  // 400 body.
  const auto refused = ipc_answer(false, Json(nullptr), "Command plugin:tray|new not allowed by ACL", kApp);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(header(refused, "Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(std::string(refused.body.begin(), refused.body.end()), "Command plugin:tray|new not allowed by ACL");

  // A reply text that is not valid UTF-8 must not throw out of the callback.
  const auto odd = ipc_answer(true, Json(std::string("\xff")), "", kApp);
  // Invalid UTF-8 in a reply still gives a 200 rather than an exception.
  EXPECT_EQ(odd.status, 200);

  // A preflight is answered at once, for the app's pages only, with no body.
  const auto preflight = ipc_preflight(kApp);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_TRUE(preflight.body.empty());
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Methods"), "POST");
  EXPECT_EQ(header(preflight, "Access-Control-Allow-Headers"), "*");

  // Every kind of answer, including the preflight, names only the app origin as allowed.
  for (const auto* r : {&json, &raw, &refused, &preflight}) EXPECT_EQ(header(*r, "Access-Control-Allow-Origin"), kApp);
}

}  // namespace
}  // namespace shell
