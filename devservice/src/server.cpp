/*
 * Serves the development service over HTTP with four routes: sign-in, procedure calls by GET or
 * POST, and a multipart agent upload. A request first meets refuse_unread_bodies, which answers
 * early when it carries a body no route reads. It then reaches a Routes method, which checks the
 * bearer token through caller_of, reads the body within max_body_bytes, and hands the work to the
 * model or the procedures. Signed tokens are HS256 JWTs keyed by secret_. create sets up the
 * accounts, the secret and the routes, then bind must succeed before run serves and stop ends it.
 */
#include "server.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <set>

#include "connection.hpp"
#include "crypto.hpp"
#include "procedures.hpp"

namespace devservice {
namespace {

// Compact output, no ASCII escaping, and invalid UTF-8 in stored text is replaced rather than
// throwing mid-answer.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(dump(body), "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, Json{{"error", message}});
}

// Unix time in whole seconds; both issue_token and verify_token take it, so the iat/exp values and
// the expiry check share one clock.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Keeps empty pieces: "a,,b" gives ["a","","b"], "" gives [""] and "a." gives ["a",""], so a
// caller can count separators exactly.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return out;
}

// Multipart names arrive with line breaks and quotes written as %0A, %0D and %22.
std::string unescape_part_name(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      std::string code = s.substr(i + 1, 2);
      for (auto& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (code == "0A") {
        out += '\n';
        i += 2;
        continue;
      }
      if (code == "0D") {
        out += '\r';
        i += 2;
        continue;
      }
      if (code == "22") {
        out += '"';
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The prefix is matched case-sensitively, and "Bearer " with nothing after it yields an empty
// token, which caller_of treats as not signed in.
std::string bearer_of(const httplib::Request& req) {
  std::string h = req.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  if (h.size() > prefix.size() && h.compare(0, prefix.size(), prefix) == 0) return h.substr(prefix.size());
  return {};
}

const std::string kLoginPath = "/api/auth/desktop-login";
const std::string kUploadPath = "/api/agent/sync";
const std::string kProcedurePrefix = "/api/trpc/";

// The length a request declares for its body, read as the HTTP library reads it.
std::uint64_t declared_length(const httplib::Request& req) {
  return std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
}

bool carries_body(const httplib::Request& req) {
  return req.has_header("Transfer-Encoding") || declared_length(req) > 0;
}

// The routes that read a request body; every other body is refused unread.
bool reads_body(const httplib::Request& req) {
  return req.method == "POST" &&
         (req.path == kLoginPath || req.path == kUploadPath ||
          (req.path.size() > kProcedurePrefix.size() && req.path.rfind(kProcedurePrefix, 0) == 0));
}

// Answers `status` (its text comes from the error handler) without reading the body.
void refuse_unread(const httplib::Request& req, httplib::Response& res, int status) {
  res.status = status;
  if (carries_body(req)) HttpServer::close_after(res);
}

// Reads the body whole, up to `limit` bytes whatever its framing; on refusal the answer's
// status is set and the connection ends after it.
bool read_body(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader,
               std::size_t limit, std::string& out) {
  // A multipart body is only read part by part (the upload).
  if (req.is_multipart_form_data()) {
    refuse_unread(req, res, 400);
    return false;
  }
  if (declared_length(req) > limit) {
    refuse_unread(req, res, 413);
    return false;
  }
  bool too_large = false;
  // The callback returning false stops the read, which makes `complete` false.
  bool complete = reader([&](const char* data, std::size_t n) {
    if (out.size() + n > limit) {
      too_large = true;
      return false;
    }
    out.append(data, n);
    return true;
  });
  if (complete) return true;
  // A read that stopped for any reason other than size, such as a broken stream, counts as a bad
  // request.
  res.status = too_large ? 413 : 400;
  HttpServer::close_after(res);
  return false;
}

// One line per request on standard error: method, path (no query: it may carry inputs), status.
void log_request(const httplib::Request& req, const httplib::Response& res) {
  std::cerr << req.method << " " << req.path << " " << res.status << "\n";
}

// Gives an answer refused before (or without) a handler its body.
void answer_refusal(const httplib::Request& req, httplib::Response& res) {
  // An answer a handler already filled in keeps its own text.
  if (!res.body.empty()) return;
  // A request refused before routing (an over-long batch URL, most likely) still answers
  // in the procedure form there, so every call of the batch reads the reason.
  if (req.path.rfind("/api/trpc", 0) == 0 || res.status == 414) {
    // Every status other than 413 is reported as BadRequest in the shape, while httpStatus keeps
    // the real status, e.g. 404 on /api/trpc/x.
    const ErrorKind kind = res.status == 413 ? ErrorKind::PayloadTooLarge : ErrorKind::BadRequest;
    Json shape{{"message", "Request refused by the server (HTTP " + std::to_string(res.status) + ")"},
               {"code", error_kind_code(kind)},
               {"data", Json{{"code", error_kind_name(kind)}, {"httpStatus", res.status}}}};
    // The shape goes through typed_json::encode and sits under "error", the same envelope a
    // procedure failure uses.
    return send_json(res, res.status, Json{{"error", typed_json::encode(shape)}});
  }
  switch (res.status) {
    case 413:
      send_error(res, 413, "Request body too large");
      break;
    case 404:
      send_error(res, 404, "Not found");
      break;
    case 400:
      send_error(res, 400, "Bad request");
      break;
    default:
      send_error(res, res.status, "Request failed (HTTP " + std::to_string(res.status) + ")");
      break;
  }
}

// The exception text goes only to standard error; the client always gets the same generic 500, and
// non-std exceptions are not logged.
void answer_exception(const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
  try {
    if (ep) std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    std::cerr << req.method << " " << req.path << " failed: " << e.what() << "\n";
  } catch (...) {
  }
  send_error(res, 500, "Internal server error");
}

// Runs before the library would read a body: one that no route reads is never read.
httplib::Server::HandlerResponse refuse_unread_bodies(const httplib::Request& req, httplib::Response& res) {
  // Unhandled lets routing continue, so bodiless requests and bodies a route will read pass
  // through untouched.
  if (!carries_body(req) || reads_body(req)) return httplib::Server::HandlerResponse::Unhandled;
  HttpServer::close_after(res);
  // A GET or HEAD with a body is still routed (query reads only the URL), but the connection
  // closes since the body is left unread.
  if (req.method == "GET" || req.method == "HEAD") return httplib::Server::HandlerResponse::Unhandled;
  // Any other method with an unread body gets 404 without routing, as if no route existed.
  res.status = 404;
  return httplib::Server::HandlerResponse::Handled;
}

// Every call's input envelope of a procedure request, or the failure of reading them as a whole.
struct BatchInputs {
  // Set from the parse result even when parsing failed; callers look at `problem` first.
  Json parsed;
  std::optional<ServiceError> problem;
};

// Single calls accept any JSON value; only a batch must be an object, e.g. batch input [1] is
// refused while {"0":1} is accepted.
BatchInputs read_inputs(const std::string& raw, bool batch) {
  auto p = typed_json::parse(raw);
  BatchInputs in{std::move(p.value), std::nullopt};
  if (p.failure == typed_json::ParseFailure::Syntax) {
    in.problem = ServiceError{ErrorKind::ParseError, "Input is not valid JSON"};
  } else if (p.failure == typed_json::ParseFailure::TooDeep) {
    in.problem = ServiceError{ErrorKind::BadRequest,
                              "Input is nested deeper than " + std::to_string(typed_json::kMaxNesting) + " levels"};
  } else if (batch && !in.parsed.is_object()) {
    in.problem = ServiceError{ErrorKind::BadRequest, "Batch input must be an object keyed by call position"};
  }
  return in;
}

// The parts of an agent upload, taken as they arrive: the text fields by their first
// occurrence, up to kMaxFiles files; other parts are dropped unread.
struct UploadParts {
  // Pre-seeded so that the count() test in read_upload_parts admits exactly these three names.
  std::map<std::string, std::string> fields{{"deviceId", {}}, {"message", {}}, {"kind", {}}};
  std::vector<FileInput> files;
  bool complete = false;
  bool too_many = false;
  bool too_large = false;
};

UploadParts read_upload_parts(const httplib::ContentReader& reader, std::size_t limit) {
  UploadParts parts;
  std::set<std::string> seen;
  std::string* into = nullptr;
  std::size_t received = 0;
  parts.complete = reader(
      [&](const httplib::MultipartFormData& part) {
        // Resetting `into` for each part makes the bytes of a dropped part go nowhere; it also
        // keeps the pointer from outliving a later push_back into `files`.
        into = nullptr;
        if (part.name == "file") {
          // kMaxFiles files are accepted; the part after them stops the whole read and sets
          // too_many.
          if (parts.files.size() == kMaxFiles) {
            parts.too_many = true;
            return false;
          }
          parts.files.push_back({unescape_part_name(part.filename), {}});
          into = &parts.files.back().content;
        } else if (parts.fields.count(part.name) && seen.insert(part.name).second) {
          into = &parts.fields[part.name];
        }
        return true;
      },
      [&](const char* data, std::size_t n) {
        // Bytes of dropped parts count toward the limit as well, so the limit bounds the whole
        // body.
        received += n;
        if (received > limit) {
          parts.too_large = true;
          return false;
        }
        if (into) into->append(data, n);
        return true;
      });
  return parts;
}

struct Caller {
  // Meaningful together: user set with empty problem, or no user with the reason the calls will
  // report.
  std::optional<User> user;
  std::string problem;  // why there is no user
};

}  // namespace

// The routes' handlers: sign-in, procedure calls by GET and POST, and the agent upload.
class DevService::Routes {
 public:
  // Holds references to the service and the model, so both must outlive the route lambdas that
  // share this object.
  Routes(DevService& service, Model& model, std::size_t max_body_bytes)
      : service_(service), model_(model), procedures_(model), max_body_bytes_(max_body_bytes) {}

  void sign_in(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void query(const httplib::Request& req, httplib::Response& res);
  void mutate(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  void upload(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);

 private:
  Caller caller_of(const httplib::Request& req);
  // `raw` is the batch's input text, or none when the request carried no input.
  void call_procedures(const httplib::Request& req, httplib::Response& res, ProcedureKind method, const Caller& caller,
                       const std::optional<std::string>& raw);

  DevService& service_;
  Model& model_;
  Procedures procedures_;
  std::size_t max_body_bytes_;
};

// Splits at the last colon, so "::1:8080" gives host "::1"; the port must be all digits, and it is
// checked against 65535 after each digit so it cannot overflow. Port 0 is accepted and makes bind
// pick a free port.
shell::Result<std::pair<std::string, int>> parse_listen(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size())
    return shell::fail("--listen needs HOST:PORT, got " + text);
  std::string host = text.substr(0, colon);
  std::string port_text = text.substr(colon + 1);
  int port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return shell::fail("bad port in --listen: " + port_text);
    port = port * 10 + (c - '0');
    if (port > 65535) return shell::fail("bad port in --listen: " + port_text);
  }
  return std::make_pair(host, port);
}

DevService::DevService(const DevServiceOptions& options, std::unique_ptr<Database> db)
    : options_(options),
      db_(std::move(db)),
      model_(std::make_unique<Model>(*db_)),
      http_(std::make_unique<HttpServer>(options.max_body_bytes)) {}

DevService::~DevService() = default;

shell::Result<std::unique_ptr<DevService>> DevService::create(const DevServiceOptions& options) {
  try {
    auto db = std::make_unique<Database>(options.db_path);
    // The constructor is private to the class, so make_unique cannot reach it.
    std::unique_ptr<DevService> s(new DevService(options, std::move(db)));
    // The two demo accounts are ensured on every start, before the secret and routes, so sign-in
    // works even on a fresh database.
    s->model_->users.ensure_accounts({{HF_DEMO_PROGRAMMER_EMAIL, "Dana Programmer", {"programmer"}},
                                      {HF_DEMO_LEAD_EMAIL, "Morgan Lead", {"lead", "reviewer"}}},
                                     HF_DEMO_PASSWORD);
    // secret_ must be set before routes are installed, since every token issued or checked uses
    // it.
    s->secret_ = s->model_->settings.signing_secret(options.secret);
    // Demo data is imported only into an empty catalogue, so restarting with demo mode does not
    // import it twice.
    if (options.demo && s->model_->catalogue.empty()) s->model_->import_demo_data();
    s->install_routes();
    return s;
  } catch (const std::exception& e) {
    // Any failure to open the database or seed it becomes a failed result instead of an exception.
    return shell::fail(e.what());
  }
}

std::string DevService::issue_token(const User& user, std::int64_t now) const {
  Json header{{"alg", "HS256"}, {"typ", "JWT"}};
  Json claims{{"sub", user.id},      {"email", user.email}, {"name", user.display_name},
              {"roles", user.roles}, {"iat", now},          {"exp", now + options_.token_ttl_seconds}};
  std::string signing_input = base64url_encode(dump(header)) + "." + base64url_encode(dump(claims));
  // The signature covers the two encoded segments joined by '.', and is itself base64url-encoded
  // as the third segment.
  return signing_input + "." + base64url_encode(hmac_sha256(secret_, signing_input));
}

shell::Result<User> DevService::verify_token(const std::string& token, std::int64_t now) {
  // A token with any count of segments other than three, including the empty string, fails here.
  auto parts = split(token, '.');
  if (parts.size() != 3) return shell::fail("Invalid token");
  auto header_bytes = base64url_decode(parts[0]);
  auto claim_bytes = base64url_decode(parts[1]);
  auto signature = base64url_decode(parts[2]);
  if (!header_bytes || !claim_bytes || !signature) return shell::fail("Invalid token");
  Json header = typed_json::parse(*header_bytes).value;
  // Only our own algorithm: a token that names another (or "none") is refused outright.
  if (!header.is_object() || header.value("alg", "") != "HS256") return shell::fail("Invalid token");
  // The MAC is recomputed over the segments exactly as received, not re-encoded, and compared in
  // constant time.
  if (!constant_time_equal(*signature, hmac_sha256(secret_, parts[0] + "." + parts[1])))
    return shell::fail("Invalid token");
  Json claims = typed_json::parse(*claim_bytes).value;
  if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number() || !claims.contains("sub") ||
      !claims["sub"].is_string())
    return shell::fail("Invalid token");
  // Expiry is inclusive: with exp 4600 the token already fails at now 4600.
  if (claims["exp"].get<double>() <= static_cast<double>(now)) return shell::fail("Token expired");
  // A correctly signed token still fails once its user no longer exists.
  auto user = model_->users.user_by_id(claims["sub"].get<std::string>());
  if (!user) return shell::fail("Invalid token");
  return *user;
}

void DevService::install_routes() {
  auto& http = *http_;
  http.set_logger(log_request);
  http.set_error_handler(answer_refusal);
  http.set_exception_handler(answer_exception);
  http.set_pre_routing_handler(refuse_unread_bodies);
  // One Routes object is shared by all four lambdas through copies of this shared_ptr, which keep
  // it alive as long as the server keeps its handlers.
  auto routes = std::make_shared<Routes>(*this, *model_, options_.max_body_bytes);
  http.Post(kLoginPath, [routes](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) { routes->sign_in(req, res, reader); });
  // The capture group becomes req.matches[1] in call_procedures, the comma-separated procedure
  // list.
  http.Get(R"(/api/trpc/(.+))",
           [routes](const httplib::Request& req, httplib::Response& res) { routes->query(req, res); });
  http.Post(R"(/api/trpc/(.+))", [routes](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) { routes->mutate(req, res, reader); });
  http.Post(kUploadPath, [routes](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) { routes->upload(req, res, reader); });
}

Caller DevService::Routes::caller_of(const httplib::Request& req) {
  std::string token = bearer_of(req);
  // An absent token reports "Not signed in"; a bad one passes on verify_token's own reason.
  if (token.empty()) return Caller{std::nullopt, "Not signed in"};
  auto user = service_.verify_token(token, now_seconds());
  if (!user) return Caller{std::nullopt, user.error()};
  return Caller{*user, {}};
}

void DevService::Routes::sign_in(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
  std::string raw;
  if (!read_body(req, res, reader, max_body_bytes_, raw)) return;
  // A body that fails to parse also ends up refused as not being an object.
  Json body = typed_json::parse(raw).value;
  if (!body.is_object()) return send_error(res, 400, "Request body must be a JSON object");
  auto email = body.find("email");
  auto password = body.find("password");
  if (email == body.end() || password == body.end() || !email->is_string() || !password->is_string() ||
      email->get<std::string>().empty() || password->get<std::string>().empty())
    return send_error(res, 400, "Email and password are required");
  auto user = model_.users.authenticate(email->get<std::string>(), password->get<std::string>());
  // The message does not say whether the email or the password was wrong.
  if (!user) return send_error(res, 401, "Invalid email or password");
  Json u{{"id", user->id}, {"name", user->display_name}, {"email", user->email}, {"roles", user->roles}};
  send_json(res, 200, Json{{"token", service_.issue_token(*user, now_seconds())}, {"user", u}});
}

void DevService::Routes::query(const httplib::Request& req, httplib::Response& res) {
  std::optional<std::string> raw;
  // An absent parameter means no input, which differs from a present but empty one, which is
  // parsed like any text.
  if (req.has_param("input")) raw = req.get_param_value("input");
  call_procedures(req, res, ProcedureKind::Query, caller_of(req), raw);
}

void DevService::Routes::mutate(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
  Caller caller = caller_of(req);
  // Without a caller every call fails whatever its input: the body is not read.
  if (!caller.user) {
    // The body stays unread, so the connection must close after the answer.
    if (carries_body(req)) HttpServer::close_after(res);
    return call_procedures(req, res, ProcedureKind::Mutation, caller, std::nullopt);
  }
  std::string body;
  if (!read_body(req, res, reader, max_body_bytes_, body)) return;
  call_procedures(req, res, ProcedureKind::Mutation, caller,
                  body.empty() ? std::nullopt : std::optional<std::string>(std::move(body)));
}

void DevService::Routes::call_procedures(const httplib::Request& req, httplib::Response& res, ProcedureKind method,
                                         const Caller& caller, const std::optional<std::string>& raw) {
  const std::string path_list = req.matches[1];
  const bool batch = req.has_param("batch") && req.get_param_value("batch") == "1";
  // Only batch=1 splits on commas, e.g. "a,b" makes two calls; without it a comma stays part of
  // the single path.
  std::vector<std::string> paths = batch ? split(path_list, ',') : std::vector<std::string>{path_list};
  BatchInputs inputs;
  // Without raw input, `inputs` keeps no problem and every call's envelope stays null.
  if (raw) inputs = read_inputs(*raw, batch);

  Json answer = Json::array();
  std::optional<int> common_status;
  bool mixed = false;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The call's envelope, or none for an absent input.
    const Json* envelope = nullptr;
    // When the input as a whole failed, envelope stays null and every call receives the same
    // problem to report.
    if (raw && !inputs.problem) {
      if (batch) {
        // Batch inputs are keyed by call position as text ("0", "1", …); a missing key means that
        // call has no input.
        auto it = inputs.parsed.find(std::to_string(i));
        if (it != inputs.parsed.end()) envelope = &*it;
      } else {
        envelope = &inputs.parsed;
      }
    }
    CallOutcome outcome = procedures_.call(paths[i], method, caller.user, caller.problem, envelope, inputs.problem);
    // e.g. statuses 200 and 401 give 207, while 401 and 401 give 401.
    if (!common_status) common_status = outcome.status;
    else if (*common_status != outcome.status) mixed = true;
    answer.push_back(std::move(outcome.element));
  }
  // One status for the whole batch: the shared one, or 207 when calls fared differently.
  int status = mixed ? 207 : common_status.value_or(200);
  // A single call answers with its element alone, not wrapped in an array.
  send_json(res, status, batch ? answer : answer[0]);
}

void DevService::Routes::upload(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
  // Authentication is checked before the content type or size, so an unsigned request never has
  // its body read.
  Caller caller = caller_of(req);
  if (!caller.user) {
    refuse_unread(req, res, 401);
    // Filling the body here keeps answer_refusal from replacing the caller's reason.
    return send_error(res, 401, caller.problem);
  }
  if (!req.is_multipart_form_data()) {
    refuse_unread(req, res, 400);
    return send_error(res, 400, "Expected a multipart form upload");
  }
  // No body is set here, so the refusal text comes from the error handler.
  if (declared_length(req) > max_body_bytes_) return refuse_unread(req, res, 413);

  UploadParts parts = read_upload_parts(reader, max_body_bytes_);
  if (!parts.complete) {
    HttpServer::close_after(res);
    // Too many files gets its own text; other incomplete reads leave the body empty for the error
    // handler.
    if (parts.too_many) return send_error(res, 413, "Too many files");
    res.status = parts.too_large ? 413 : 400;
    return;
  }
  // message may be empty; deviceId and kind may not.
  if (parts.fields["deviceId"].empty()) return send_error(res, 400, "Missing deviceId");
  if (parts.fields["kind"].empty()) return send_error(res, 400, "Missing kind");
  for (const auto& f : parts.files) {
    // A file part with an empty file name (after unescaping) rejects the whole upload.
    if (f.path.empty()) return send_error(res, 400, "Every file part needs a file name");
  }
  UploadInput in;
  in.device_id = parts.fields["deviceId"];
  in.kind = parts.fields["kind"];
  in.message = parts.fields["message"];
  in.files = std::move(parts.files);
  try {
    send_json(res, 200, model_.commits.upload(*caller.user, in));
  } catch (const ServiceError& e) {
    // Only ServiceError is mapped to its own status; any other exception reaches answer_exception
    // as a 500.
    send_error(res, error_kind_status(e.kind), e.message);
  }
}

shell::Result<int> DevService::bind() {
  // "localhost" is bound as the IPv4 loopback address.
  std::string host = options_.host == "localhost" ? "127.0.0.1" : options_.host;
  if (options_.port == 0) {
    int port = http_->bind_to_any_port(host);
    if (port <= 0) return shell::fail("cannot listen on " + options_.host);
    // The chosen port is stored back so later reads of options_ see the real one.
    options_.port = port;
    return port;
  }
  if (!http_->bind_to_port(host, options_.port))
    return shell::fail("cannot listen on " + options_.host + ":" + std::to_string(options_.port));
  return options_.port;
}

// Serves on the socket bind opened, so bind must have succeeded first.
void DevService::run() { http_->listen_after_bind(); }

void DevService::stop() { http_->stop(); }

}  // namespace devservice
