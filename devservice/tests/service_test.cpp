// The service through real HTTP: an in-process instance on a free port, a fresh database.
#include <httplib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "crypto.hpp"
#include "server.hpp"

using devservice::Json;
namespace fs = std::filesystem;

namespace {

const std::string kProgrammer = HF_DEMO_PROGRAMMER_EMAIL;
const std::string kLead = HF_DEMO_LEAD_EMAIL;
const std::string kPassword = HF_DEMO_PASSWORD;

// Percent-encodes every byte except ASCII letters, digits and the nine marks in keep, the same set
// JavaScript's encodeURIComponent leaves alone. For example, '{' (0x7B) becomes "%7B", and a space
// becomes "%20".
std::string percent_encode(const std::string& s) {
  std::string out;
  const char* keep = "-_.!~*'()";
  // Four bytes hold '%', two hex digits and the terminating NUL that snprintf writes.
  char buf[4];
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr(keep, c)) {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// One HTTP exchange as the tests see it. A status of 0 means no response arrived, and a body that
// is not JSON is kept as a discarded value so the tests can inspect it without an exception.
struct Answer {
  int status = 0;
  Json body;
};

// An input sent without annotations, or with "undefined" at the given member names.
Json envelope(const Json& input, const std::vector<std::string>& undefined_members = {}) {
  // With undefined_members {"b"} and input {"a":1}, the result is
  // {"json":{"a":1,"b":null},"meta":{"values":{"b":["undefined"]},"v":1}}.
  Json env{{"json", input}};
  if (!undefined_members.empty()) {
    Json values = Json::object();
    for (const auto& m : undefined_members) {
      // The member is written as null in the payload and marked "undefined" in meta. If the input
      // is null, nlohmann::json turns it into an object here.
      env["json"][m] = nullptr;
      values[m] = Json::array({"undefined"});
    }
    env["meta"] = Json{{"values", values}, {"v", 1}};
  }
  return env;
}

// Both helpers use at(), so a missing level throws and fails the test instead of silently reading
// null.
const Json& data_of(const Json& element) { return element.at("result").at("data").at("json"); }
const Json& error_of(const Json& element) { return element.at("error").at("json"); }

// All tests share one server, one database and two sign-in tokens, which are created once per
// suite. Tests that change data therefore use their own import targets or separate demo machines.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id in the directory name keeps concurrent test runs from sharing a database.
    dir_ = fs::temp_directory_path() / ("devservice-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    devservice::ServiceOptions options;
    options.host = "127.0.0.1";
    // Port 0 lets bind() pick a free port and report it.
    options.port = 0;
    options.db_path = (dir_ / "service.sqlite3").string();
    // Demo mode seeds the users, plants, machines and history that the tests look up by code and
    // name.
    options.demo = true;
    // This 1 MiB limit is what makes the 2 MiB upload case answer 413.
    options.max_body_bytes = 1024 * 1024;
    auto created = devservice::Service::create(options);
    // A failed ASSERT here returns from SetUpTestSuite, leaving service_ null.
    ASSERT_TRUE(created) << created.error();
    // The fixture takes the raw pointer out of the owning result and deletes it in
    // TearDownTestSuite.
    service_ = created->release();
    // The port is bound before the server thread starts, so port_ is known when login() below
    // makes its requests.
    auto port = service_->bind();
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
    thread_ = new std::thread([] { service_->run(); });
    // These tokens are used by every test. Tests that need a fresh token or the user id call
    // login() again.
    programmer_token_ = login(kProgrammer)["token"];
    lead_token_ = login(kLead)["token"];
  }

  static void TearDownTestSuite() {
    // stop() comes first so that run() on the background thread can return and join() does not
    // wait forever.
    service_->stop();
    thread_->join();
    delete thread_;
    delete service_;
    fs::remove_all(dir_);
  }

  // Each request gets a new client bound to the suite's port, with a 10-second read timeout.
  static httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }

  static Json login(const std::string& email) {
    // The empty token sends no Authorization header.
    auto r = post_json("/api/auth/desktop-login", Json{{"email", email}, {"password", kPassword}}, "");
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body;
  }

  static httplib::Headers auth(const std::string& token) {
    httplib::Headers h;
    // An empty token leaves the header out, which is how the tests send unauthenticated requests.
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return h;
  }

  static Answer parse(const httplib::Result& r) {
    // A null Result means the transport failed, for example the connection was refused or timed
    // out.
    if (!r) return {0, nullptr};
    return {r->status, Json::parse(r->body, nullptr, false)};
  }

  static Answer post_json(const std::string& path, const Json& body, const std::string& token) {
    return parse(client().Post(path.c_str(), auth(token), body.dump(), "application/json"));
  }

  static Answer get(const std::string& path, const std::string& token) {
    return parse(client().Get(path.c_str(), auth(token)));
  }

  // A batched query: one GET for every (path, input envelope) pair.
  static Answer query(const std::vector<std::pair<std::string, Json>>& calls, const std::string& token) {
    std::string paths;
    Json inputs = Json::object();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      paths += (i ? "," : "") + calls[i].first;
      inputs[std::to_string(i)] = calls[i].second;
    }
    return get("/api/trpc/" + paths + "?batch=1&input=" + percent_encode(inputs.dump()), token);
  }

  static Answer mutate(const std::string& path, const Json& input_envelope, const std::string& token) {
    // A mutation is a batch of one, posted as {"0": envelope}.
    return post_json("/api/trpc/" + path + "?batch=1", Json{{"0", input_envelope}}, token);
  }

  // The one call's data, failing the test when the call failed.
  static Json q1(const std::string& path, const Json& input, const std::string& token) {
    auto a = query({{path, envelope(input)}}, token);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    // The answer is a per-call array, and element 0 belongs to the single call sent.
    return data_of(a.body.at(0));
  }
  static Json m1(const std::string& path, const Json& input, const std::string& token) {
    auto a = mutate(path, envelope(input), token);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return data_of(a.body.at(0));
  }

  // Sends the multipart form with the deviceId, message and kind fields, followed by one "file"
  // part per entry, using the entry name as its filename. An empty files list sends only the three
  // fields.
  static Answer upload(const std::string& device_id, const std::string& kind,
                       const std::vector<std::pair<std::string, std::string>>& files, const std::string& token) {
    httplib::MultipartFormDataItems items = {{"deviceId", device_id, "", ""},
                                             {"message", "Desktop import — test", "", ""},
                                             {"kind", kind, "", ""}};
    for (const auto& [name, content] : files) items.push_back({"file", content, name, "application/octet-stream"});
    return parse(client().Post("/api/agent/sync", auth(token), items));
  }

  // A fresh machine with a baseline, so each test owns its records.
  struct Target {
    // component_id and baseline_commit stay empty when no matching component is listed or the
    // upload answer lacks a commitId.
    std::string machine_id, device_id, component_id, baseline_commit;
  };
  // Creates the machine and device, uploads the files as a baseline (version 1), and finds the
  // component by scanning the component list for the new device id.
  static Target new_target(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    Json t = m1("catalog.createImportTarget", Json{{"machineName", name}, {"deviceKind", "plc"}}, programmer_token_);
    Target out{t["machineId"], t["deviceId"], "", ""};
    auto up = upload(out.device_id, "baseline", files, programmer_token_);
    EXPECT_EQ(up.status, 200) << up.body.dump();
    out.baseline_commit = up.body.value("commitId", "");
    for (const auto& c : q1("component.list", nullptr, programmer_token_))
      if (c["device"]["id"] == out.device_id) out.component_id = c["id"];
    return out;
  }

  static std::string active_cr(const std::string& machine_id) {
    // Import targets have no change requests; the demo machines do. Borrow one by
    // creating it would need an admin surface the client lacks, so tests that need a CR
    // use demo machines.
    Json crs = q1("cr.listByMachine", Json{{"machineId", machine_id}, {"activeOnly", true}}, programmer_token_);
    // Returns the first active change request, or an empty string when the machine has none.
    return crs.empty() ? "" : crs[0]["id"].get<std::string>();
  }

  // Returns the first listed component whose machine code and kind both match. Otherwise it
  // records a test failure and returns null.
  static Json demo_component(const std::string& machine_code, const std::string& kind) {
    for (const auto& c : q1("component.list", nullptr, programmer_token_))
      if (c["device"]["machine"]["code"] == machine_code && c["kind"] == kind) return c;
    ADD_FAILURE() << "no demo component " << machine_code << " " << kind;
    return nullptr;
  }

  static inline fs::path dir_;
  static inline devservice::Service* service_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
  static inline std::string programmer_token_, lead_token_;
};

// The token is read as three dot-separated segments, and the middle one is base64url-encoded JSON
// claims.
TEST_F(ServiceTest, SignInAnswersTokenAndUserOrTheReason) {
  Json ok = login(kProgrammer);
  std::string token = ok["token"];
  auto first = token.find('.'), second = token.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  auto claims = devservice::base64url_decode(token.substr(first + 1, second - first - 1));
  ASSERT_TRUE(claims);
  Json c = Json::parse(*claims);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The expiry should be eight hours after sign-in, with 5 seconds allowed for the time between
  // issuing and checking.
  EXPECT_NEAR(c["exp"].get<double>(), now + 8 * 3600, 5);
  EXPECT_EQ(ok["user"]["name"], "Dana Programmer");
  EXPECT_EQ(ok["user"]["roles"], Json::array({"programmer"}));
  // The "sub" claim and the user id in the answer must agree.
  EXPECT_EQ(ok["user"]["id"], c["sub"]);

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // An unknown email gets the same message as a wrong password. An email with a space inserted
  // after its third character is not matched, so no whitespace is removed inside it.
  const Case failures[] = {
      {Json{{"email", kProgrammer}, {"password", "wrong"}}.dump(), 401, "Invalid email or password"},
      {Json{{"email", "nobody@demo.harbourfox.example"}, {"password", kPassword}}.dump(), 401,
       "Invalid email or password"},
      {Json{{"email", kProgrammer.substr(0, 3) + " " + kProgrammer.substr(3)}, {"password", kPassword}}.dump(), 401,
       "Invalid email or password"},
      {Json{{"email", kProgrammer}}.dump(), 400, "Email and password are required"},
      {"not json", 400, "Request body must be a JSON object"},
  };
  for (const auto& f : failures) {
    // These are sent without a token, as a client that is not yet signed in would send them.
    auto r = parse(client().Post("/api/auth/desktop-login", f.body, "application/json"));
    EXPECT_EQ(r.status, f.status) << f.body;
    EXPECT_EQ(r.body.value("error", ""), f.error) << f.body;
  }
}

TEST_F(ServiceTest, ThreeCallBatchIsAnsweredInOrder) {
  // This assumes the first listed machine is the demo frame welder checked below.
  Json machines = q1("catalog.listMachines", nullptr, programmer_token_);
  std::string m01 = machines[0]["id"];
  auto a = query({{"catalog.getMachine", envelope(Json{{"id", m01}})},
                  {"component.list", envelope(nullptr, {})},
                  {"cr.listByMachine", envelope(Json{{"machineId", m01}, {"activeOnly", true}})}},
                 programmer_token_);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  // The three answers come back in the order the calls were sent, each at its own index.
  ASSERT_EQ(a.body.size(), 3u);
  const Json& machine = data_of(a.body[0]);
  EXPECT_EQ(machine["name"], "M01-FrameWelder");
  EXPECT_EQ(machine["cell"]["line"]["plant"]["name"], "Harbour Works North");
  EXPECT_EQ(machine["devices"].size(), 3u);
  // component.list takes no input, and envelope(nullptr, {}) sends {"json":null}.
  EXPECT_TRUE(data_of(a.body[1]).is_array());
  const Json& crs = data_of(a.body[2]);
  ASSERT_EQ(crs.size(), 2u);  // the closed one is left out
  for (const auto& cr : crs) EXPECT_NE(cr["status"], "closed");

  // A query without input sends the absent value; an unknown id answers nothing.
  auto none = query({{"catalog.getMachine", envelope(Json{{"id", "no-such-machine"}})}}, programmer_token_);
  EXPECT_TRUE(data_of(none.body[0]).is_null());
}

TEST_F(ServiceTest, AnswersGoUncompressedToAClientThatAcceptsCompression) {
  auto c = client();
  // Automatic decompression is turned off so the raw headers and bytes are checked as sent.
  c.set_decompress(false);
  auto headers = auth(programmer_token_);
  headers.emplace("Accept-Encoding", "deflate, gzip, br, zstd");
  // "%7B%7D" is the encoded "{}", a batch whose input object has no entries.
  auto r = c.Get("/api/trpc/catalog.listPlants?batch=1&input=%7B%7D", headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
  // rfind with position 0 is a starts-with test, which lets a charset parameter follow the media
  // type.
  EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u);
  EXPECT_FALSE(Json::parse(r->body, nullptr, false).is_discarded());
}

TEST_F(ServiceTest, UnknownProcedureFailsOnlyItsOwnCall) {
  auto a = query({{"catalog.listPlants", envelope(nullptr)}, {"catalog.nothingHere", envelope(nullptr)}},
                 programmer_token_);
  // 207 marks a batch in which some calls succeeded and others failed. The known call still gets
  // its data.
  EXPECT_EQ(a.status, 207);
  ASSERT_EQ(a.body.size(), 2u);
  EXPECT_TRUE(data_of(a.body[0]).is_array());
  const Json& e = error_of(a.body[1]);
  EXPECT_EQ(e["data"]["code"], "NOT_FOUND");
  // The numeric code is checked alongside the string code NOT_FOUND.
  EXPECT_EQ(e["code"], -32004);
  EXPECT_EQ(e["message"], "No procedure found on path \"catalog.nothingHere\"");

  auto single = query({{"catalog.nothingHere", envelope(nullptr)}}, programmer_token_);
  // When every call in the batch fails the same way, that call's status becomes the response
  // status.
  EXPECT_EQ(single.status, 404);
}

TEST_F(ServiceTest, MissingOrBadTokenIsUnauthorized) {
  Json user = login(kLead)["user"];
  devservice::User lead{user["id"], kLead, user["name"], {"lead"}};
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The token is issued for the lead with a time nine hours in the past, beyond the eight-hour
  // lifetime seen at sign-in, so the service reports it as expired.
  std::string expired = service_->issue_token(lead, now - 9 * 3600);
  // The header and claims of a real token are kept, and only the segment after the last dot is
  // replaced. The signature check must therefore be what rejects it.
  std::string forged = lead_token_.substr(0, lead_token_.rfind('.') + 1) + devservice::base64url_encode("forged");

  struct Case {
    std::string token, message;
  };
  // The four tokens are missing, malformed, expired and forged. Each must give 401 with its own
  // message.
  for (const Case& c : {Case{"", "Not signed in"}, Case{"garbage", "Invalid token"}, Case{expired, "Token expired"},
                        Case{forged, "Invalid token"}}) {
    auto a = query({{"catalog.listPlants", envelope(nullptr)}}, c.token);
    EXPECT_EQ(a.status, 401) << c.token;
    EXPECT_EQ(error_of(a.body[0])["data"]["code"], "UNAUTHORIZED");
    EXPECT_EQ(error_of(a.body[0])["message"], c.message);
  }

  // The session check: a plain GET without batch or input.
  EXPECT_EQ(get("/api/trpc/catalog.listPlants", "").status, 401);
  auto plain = get("/api/trpc/catalog.listPlants", programmer_token_);
  EXPECT_EQ(plain.status, 200);
  // Without batch=1, the answer is a single result object rather than an array.
  EXPECT_TRUE(data_of(plain.body).is_array());
}

TEST_F(ServiceTest, BadInputsGetClearErrors) {
  struct Case {
    std::string url;
    bool post;
    std::string body;
    int status;
    std::string code, message;
  };
  const Case cases[] = {
      {"/api/trpc/commit.get?batch=1&input=" + percent_encode("{\"0\":"), false, "", 400, "PARSE_ERROR",
       "Input is not valid JSON"},
      {"/api/trpc/commit.get?batch=1&input=" + percent_encode(R"({"0":{"json":{"id":7}}})"), false, "", 400,
       "BAD_REQUEST", "Invalid input: \"id\" must be a string"},
      {"/api/trpc/commit.get?batch=1&input=" + percent_encode(R"({"0":{"id":"x"}})"), false, "", 400, "BAD_REQUEST",
       "Invalid input envelope: Malformed envelope: missing json"},
      {"/api/trpc/commit.get?batch=1", false, "", 400, "BAD_REQUEST", "Invalid input: expected an object"},
      {"/api/trpc/catalog.listPlants?batch=1", true, "{}", 405, "METHOD_NOT_SUPPORTED", "Queries are sent with GET"},
      {"/api/trpc/component.checkout?batch=1", true, R"({"0":{"json":{"componentId":"nope"}}})", 404, "NOT_FOUND",
       "Component not found"},
      // The caller is checked before the input is read.
      {"/api/trpc/commit.get?batch=1&input=" + percent_encode("{\"0\":"), false, "", 401, "UNAUTHORIZED",
       "Not signed in"},
  };
  for (const auto& c : cases) {
    // Only the UNAUTHORIZED case sends no token. Its input is the same broken JSON as the first
    // case, so the 401 shows that the caller is checked before parsing.
    const std::string& token = c.code == "UNAUTHORIZED" ? std::string() : programmer_token_;
    Answer a = c.post ? parse(client().Post(c.url.c_str(), auth(token), c.body, "application/json"))
                      : get(c.url, token);
    EXPECT_EQ(a.status, c.status) << c.url;
    // This is an ASSERT because the lines below index the body as an array.
    ASSERT_TRUE(a.body.is_array()) << c.url << " " << a.body.dump();
    EXPECT_EQ(error_of(a.body[0])["data"]["code"], c.code) << c.url;
    EXPECT_EQ(error_of(a.body[0])["message"], c.message) << c.url;
  }

  // A batch URL beyond the server's limit is refused as a whole, in the procedure form.
  auto huge = get("/api/trpc/commit.get?batch=1&input=" + std::string(20000, 'a'), programmer_token_);
  // The oversized request gets 414, and its body is a single error object, not a per-call array.
  EXPECT_EQ(huge.status, 414);
  EXPECT_EQ(error_of(huge.body)["data"]["code"], "BAD_REQUEST");
  EXPECT_TRUE(error_of(huge.body)["code"].is_number());
}

TEST_F(ServiceTest, CheckoutTakesTheLockOrNamesTheHolder) {
  // M04 is not used by the other tests here, so the lock this test takes and never releases
  // affects none of them.
  Json comp = demo_component("M04", "plc_program");
  m1("component.checkout", Json{{"componentId", comp["id"]}}, programmer_token_);
  // Taking one's own lock again is harmless.
  m1("component.checkout", Json{{"componentId", comp["id"]}}, programmer_token_);

  auto a = mutate("component.checkout", envelope(Json{{"componentId", comp["id"]}}), lead_token_);
  // A second user asking for the lock gets 409, and the message names the current holder.
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(error_of(a.body[0])["data"]["code"], "CONFLICT");
  EXPECT_EQ(error_of(a.body[0])["message"], "Component is already checked out by Dana Programmer");

  // The component list shows the holder to any signed-in user.
  for (const auto& c : q1("component.list", nullptr, lead_token_))
    if (c["id"] == comp["id"]) EXPECT_EQ(c["lockUser"]["displayName"], "Dana Programmer");
}

TEST_F(ServiceTest, CheckinRulesAndTheNextVersion) {
  Json comp = demo_component("M01", "plc_program");
  std::string id = comp["id"];
  std::string machine = comp["device"]["machine"]["id"];
  // This is the head version before any check-in, used to show that refusals change nothing and
  // that success adds exactly one version.
  std::int64_t head = comp["headCommit"]["versionNo"];
  std::string cr = active_cr(machine);
  ASSERT_FALSE(cr.empty());
  Json closed_cr;
  for (const auto& c : q1("cr.listByMachine", Json{{"machineId", machine}}, programmer_token_))
    if (c["status"] == "closed") closed_cr = c["id"];
  std::string me = login(kProgrammer)["user"]["id"];
  std::string lead = login(kLead)["user"]["id"];
  Json files = Json::array({Json{{"path", "Main.st"}, {"content", "PROGRAM Main\nEND_PROGRAM\n"}},
                            Json{{"path", "GVL/IO.st"}, {"content", "VAR_GLOBAL\nEND_VAR\n"}}});
  // Returns a copy of j with the given members replaced or added, leaving base unchanged for the
  // next case.
  auto with = [](Json j, const Json& changes) {
    j.update(changes);
    return j;
  };
  auto checkin = [&](Json input, std::vector<std::string> undefined = {}) {
    return mutate("component.checkin", envelope(input, undefined), programmer_token_);
  };
  // base has no reviewerId, so most cases mark it undefined. The padded message shows the stored
  // text is trimmed, as the "Tune clamp" check later confirms.
  Json base{{"componentId", id}, {"message", "  Tune clamp  "}, {"crId", cr}, {"files", files}};

  // This check-in is attempted before checkout, so the missing lock is reported as FORBIDDEN.
  auto no_lock = checkin(base, {"reviewerId"});
  EXPECT_EQ(error_of(no_lock.body[0])["data"]["code"], "FORBIDDEN");

  m1("component.checkout", Json{{"componentId", id}}, programmer_token_);
  struct Refusal {
    Json input;
    std::vector<std::string> undefined;
    std::string message;
  };
  Json bad_path = files;
  // The valid files stay in the list, so the refusal comes from the "../" path alone.
  bad_path.push_back(Json{{"path", "../escape.st"}, {"content", "x"}});
  // Each refusal changes one thing from base. Marking "files" undefined replaces the array with
  // null, which reads as no files.
  const Refusal refusals[] = {
      {with(base, Json{{"crId", ""}}), {"reviewerId"}, "A change request is required"},
      {with(base, Json{{"crId", closed_cr}}), {"reviewerId"}, "Change request is not active for this machine"},
      {with(base, Json{{"reviewerId", me}}), {}, "Reviewer cannot be the author"},
      {with(base, Json{{"message", "   "}}), {"reviewerId"}, "Commit message is required"},
      {base, {"reviewerId", "files"}, "No files to check in"},
      {with(base, Json{{"files", bad_path}}), {"reviewerId"}, "Invalid file path: ../escape.st"},
  };
  for (const auto& r : refusals) {
    auto a = checkin(r.input, r.undefined);
    EXPECT_EQ(a.status, 400) << r.message;
    EXPECT_EQ(error_of(a.body[0])["message"], r.message);
  }
  // Nothing of the refused check-ins was kept: same head, lock still held.
  Json after_refusals = demo_component("M01", "plc_program");
  EXPECT_EQ(after_refusals["headCommit"]["versionNo"], head);
  EXPECT_EQ(after_refusals["lockUser"]["id"], me);

  // With a reviewer other than the author and every rule met, the check-in succeeds.
  Json ok = m1("component.checkin", with(base, Json{{"reviewerId", lead}}), programmer_token_);
  EXPECT_EQ(ok["versionNo"], head + 1);
  Json after = demo_component("M01", "plc_program");
  // A successful check-in releases the lock.
  EXPECT_TRUE(after["lockUser"].is_null());
  EXPECT_EQ(after["headCommit"]["versionNo"], head + 1);

  Json commit = q1("commit.get", Json{{"id", ok["commitId"]}}, programmer_token_);
  EXPECT_EQ(commit["message"], "Tune clamp");
  EXPECT_EQ(commit["kind"], "manual");
  EXPECT_EQ(commit["reviewer"]["displayName"], "Morgan Lead");
  EXPECT_EQ(commit["parentCommit"]["versionNo"], head);
  // The commit is linked to the change request it was checked in under.
  EXPECT_EQ(commit["crCommits"][0]["changeRequest"]["id"], cr);
}

TEST_F(ServiceTest, AutoBackupDriftAndItsAcknowledgement) {
  auto t = new_target("Drift rig", {{"Main.st", "PROGRAM Main\nQ_Out := TRUE;\nEND_PROGRAM\n"}});
  // Reads the hasDrift flag of the new machine from the machine list, and fails the test if the
  // machine is not listed.
  auto has_drift = [&] {
    for (const auto& m : q1("catalog.listMachines", nullptr, programmer_token_))
      if (m["id"] == t.machine_id) return m["hasDrift"].get<bool>();
    ADD_FAILURE() << "machine missing";
    return false;
  };
  EXPECT_FALSE(has_drift());

  // Same files as the head: confirmed, no new version.
  auto same = upload(t.device_id, "auto_backup", {{"Main.st", "PROGRAM Main\nQ_Out := TRUE;\nEND_PROGRAM\n"}},
                     programmer_token_);
  EXPECT_EQ(same.status, 200);
  // An auto backup whose files match the head creates no commit, so no version number comes back.
  EXPECT_TRUE(same.body["versionNo"].is_null());
  EXPECT_FALSE(has_drift());

  auto changed = upload(t.device_id, "auto_backup", {{"Main.st", "PROGRAM Main\nQ_Out := FALSE;\nEND_PROGRAM\n"}},
                        programmer_token_);
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  // A differing auto backup becomes version 2 on top of the baseline's version 1.
  EXPECT_EQ(changed.body["versionNo"], 2);
  std::string drift_id = changed.body["commitId"];
  Json drift = q1("commit.get", Json{{"id", drift_id}}, programmer_token_);
  EXPECT_EQ(drift["kind"], "auto_backup_drift");
  EXPECT_TRUE(has_drift());

  // The lead acknowledges the drift. The padded reason is trimmed before it is stored as a tag.
  m1("commit.acknowledgeDrift", Json{{"commitId", drift_id}, {"reason", "  Sensor swap  "}}, lead_token_);
  Json acked = q1("commit.get", Json{{"id", drift_id}}, programmer_token_);
  std::vector<std::string> tags;
  for (const auto& tag : acked["tags"]) tags.push_back(tag["name"]);
  EXPECT_NE(std::find(tags.begin(), tags.end(), "drift:acknowledged"), tags.end());
  EXPECT_NE(std::find(tags.begin(), tags.end(), "reason: Sensor swap"), tags.end());
  EXPECT_FALSE(has_drift());

  // A drift that has already been acknowledged gets CONFLICT, and a commit that is not a drift
  // gets BAD_REQUEST.
  auto again = mutate("commit.acknowledgeDrift", envelope(Json{{"commitId", drift_id}, {"reason", "x"}}), lead_token_);
  EXPECT_EQ(error_of(again.body[0])["data"]["code"], "CONFLICT");
  auto not_drift =
      mutate("commit.acknowledgeDrift", envelope(Json{{"commitId", t.baseline_commit}, {"reason", "x"}}), lead_token_);
  EXPECT_EQ(error_of(not_drift.body[0])["data"]["code"], "BAD_REQUEST");
}

TEST_F(ServiceTest, RestoreMakesARestoreCommitWithTheOldTree) {
  Json comp = demo_component("M06", "plc_program");
  std::string machine = comp["device"]["machine"]["id"];
  // Only baseline commits of the machine are listed, at most 100.
  Json history = q1("commit.listByMachine", Json{{"machineId", machine}, {"limit", 100}, {"kind", "baseline"}},
                    programmer_token_)["items"];
  Json baseline;
  for (const auto& c : history)
    if (c["component"]["id"] == comp["id"]) baseline = c;
  ASSERT_TRUE(baseline.is_object());

  // A restore without a change request is refused with the same message as a check-in.
  auto refused = mutate("commit.restore", envelope(Json{{"commitId", baseline["id"]}, {"crId", ""}}), programmer_token_);
  EXPECT_EQ(error_of(refused.body[0])["message"], "A change request is required");

  Json r = m1("commit.restore", Json{{"commitId", baseline["id"]}, {"crId", active_cr(machine)}}, programmer_token_);
  Json restored = q1("commit.get", Json{{"id", r["commitId"]}}, programmer_token_);
  EXPECT_EQ(restored["kind"], "restore");
  // The restore commit points to the same tree as the baseline, so no file content changes.
  EXPECT_EQ(restored["treeSha"], baseline["treeSha"]);
  // comp was read before the restore, so its head is the version the restore builds on.
  EXPECT_EQ(restored["versionNo"], comp["headCommit"]["versionNo"].get<int>() + 1);
  EXPECT_EQ(restored["parentCommit"]["id"], comp["headCommit"]["id"]);
}

TEST_F(ServiceTest, CompareListsChangesWithStatsAndContents) {
  // The three baseline files cover an unchanged file, a changed file and a file to be removed.
  auto t = new_target("Compare rig", {{"keep.st", "A := 1;\n"}, {"change.st", "Q_Lamp := I_Button;\n"},
                                      {"drop/old.txt", "bye\n"}});
  // The second upload keeps one file, edits one, drops one and adds a file under new nested
  // folders.
  auto second = upload(t.device_id, "migration",
                       {{"keep.st", "A := 1;\n"}, {"change.st", "Q_Lamp := I_Button AND I_Enable;\n"},
                        {"new/deeper/file.json", "{\"a\":1}"}},
                       programmer_token_);
  ASSERT_EQ(second.status, 200) << second.body.dump();

  Json cmp = q1("commit.compare", Json{{"fromId", t.baseline_commit}, {"toId", second.body["commitId"]}},
                programmer_token_);
  EXPECT_EQ(cmp["stats"], Json::parse(R"({"added":1,"modified":1,"removed":1})"));
  // The unchanged keep.st is left out, so the list holds three entries, one for each status.
  ASSERT_EQ(cmp["files"].size(), 3u);
  Json byPath;
  for (const auto& f : cmp["files"]) byPath[f["path"].get<std::string>()] = f;
  EXPECT_EQ(byPath["new/deeper/file.json"]["status"], "added");
  // An added file has no old side, so oldSha is absent rather than null.
  EXPECT_FALSE(byPath["new/deeper/file.json"].contains("oldSha"));
  EXPECT_EQ(byPath["drop/old.txt"]["status"], "removed");
  const Json& changed = byPath["change.st"];
  EXPECT_EQ(changed["status"], "modified");
  // Blob ids are the SHA-256 hex digest of the file content.
  EXPECT_EQ(changed["newSha"], devservice::sha256_hex("Q_Lamp := I_Button AND I_Enable;\n"));

  EXPECT_EQ(q1("commit.getBlobContent", Json{{"sha", changed["oldSha"]}}, programmer_token_)["content"],
            "Q_Lamp := I_Button;\n");
  // The client sends a missing side as an annotated absent value.
  auto sem = query({{"commit.getSemanticDiff",
                     envelope(Json{{"newSha", changed["newSha"]}, {"path", "change.st"}}, {"oldSha"})},
                    {"commit.getSemanticDiff",
                     envelope(Json{{"oldSha", changed["oldSha"]}, {"newSha", changed["newSha"]}, {"path", "change.st"}})}},
                   programmer_token_);
  ASSERT_EQ(sem.status, 200) << sem.body.dump();
  EXPECT_EQ(data_of(sem.body[0])["changes"][0]["description"], "New file with 1 lines");
  EXPECT_EQ(data_of(sem.body[1])["changes"][0]["description"],
            "Output Q_Lamp logic changed from \"I_Button\" to \"I_Button AND I_Enable\"");
}

TEST_F(ServiceTest, UploadKeepsNestedPathsAndRefusesBadRequests) {
  auto t = new_target("Upload rig", {{"a/b/c.st", "X := 1;\n"}, {"top.st", "Y := 2;\n"}});
  // A first upload to a new device is a baseline at version 1.
  Json c = q1("commit.get", Json{{"id", t.baseline_commit}}, programmer_token_);
  EXPECT_EQ(c["kind"], "baseline");
  EXPECT_EQ(c["versionNo"], 1);
  // Comparing a commit with itself lists no files.
  Json cmp = q1("commit.compare", Json{{"fromId", t.baseline_commit}, {"toId", t.baseline_commit}}, programmer_token_);
  EXPECT_TRUE(cmp["files"].empty());

  // Quotes in part file names travel as %22 and are restored.
  auto second = upload(t.device_id, "baseline",
                       {{"a/b/c.st", "X := 3;\n"}, {"top.st", "Y := 2;\n"}, {"odd%22name.st", "Z := 1;\n"}},
                       programmer_token_);
  EXPECT_EQ(second.body["fileCount"], 3);
  EXPECT_EQ(second.body["versionNo"], 2);
  Json diff = q1("commit.compare", Json{{"fromId", t.baseline_commit}, {"toId", second.body["commitId"]}},
                 programmer_token_);
  // top.st is unchanged and not listed, so the list holds the edited nested file and the new file,
  // in that order.
  ASSERT_EQ(diff["files"].size(), 2u);
  EXPECT_EQ(diff["files"][0]["path"], "a/b/c.st");
  EXPECT_EQ(diff["files"][0]["status"], "modified");
  EXPECT_EQ(diff["files"][1]["path"], "odd\"name.st");

  struct Case {
    std::string device, kind, token;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
    std::string error;
  };
  // Upload errors come back as a plain {"error": ...} object rather than the per-call form. The 2
  // MiB file is over the 1 MiB limit set in SetUpTestSuite.
  const Case cases[] = {
      {t.device_id, "baseline", "", {{"x.st", "1"}}, 401, "Not signed in"},
      {"no-such-device", "baseline", programmer_token_, {{"x.st", "1"}}, 404, "Device not found"},
      {t.device_id, "teleport", programmer_token_, {{"x.st", "1"}}, 400, "Unknown upload kind: teleport"},
      {t.device_id, "baseline", programmer_token_, {}, 400, "No files uploaded"},
      {t.device_id, "baseline", programmer_token_, {{"/etc/passwd", "1"}}, 400, "Invalid file path: /etc/passwd"},
      {t.device_id, "baseline", programmer_token_, {{"big.bin", std::string(2 * 1024 * 1024, 'x')}}, 413,
       "Request body too large"},
  };
  for (const auto& k : cases) {
    auto a = upload(k.device, k.kind, k.files, k.token);
    EXPECT_EQ(a.status, k.status) << k.error;
    EXPECT_EQ(a.body.value("error", ""), k.error);
  }
}

TEST_F(ServiceTest, DemoDataCoversEveryKindAndIsPulledOnce) {
  Json first = m1("catalog.importDemoData", nullptr, programmer_token_);
  // Demo data was seeded when the service started, so a second import reports that nothing was
  // imported.
  EXPECT_EQ(first["imported"], false);  // seeded at start already

  Json plants = q1("catalog.listPlants", nullptr, programmer_token_);
  ASSERT_GE(plants.size(), 3u);
  std::set<std::string> kinds, device_kinds, drifted;
  // The commit kinds are gathered from up to 100 commits per machine across every listed machine.
  for (const auto& m : q1("catalog.listMachines", nullptr, programmer_token_)) {
    if (m["hasDrift"]) drifted.insert(m["code"]);
    Json list = q1("commit.listByMachine", Json{{"machineId", m["id"]}, {"limit", 100}}, programmer_token_);
    for (const auto& c : list["items"]) kinds.insert(c["kind"]);
  }
  for (const auto& c : q1("component.list", nullptr, programmer_token_)) device_kinds.insert(c["device"]["kind"]);
  EXPECT_EQ(kinds, (std::set<std::string>{"baseline", "manual", "auto_backup", "auto_backup_drift", "restore",
                                          "migration"}));
  EXPECT_EQ(device_kinds, (std::set<std::string>{"plc", "hmi", "robot"}));
  // Of all listed machines, only M02 is expected to have drift at this point.
  EXPECT_EQ(drifted, std::set<std::string>{"M02"});

  // Reviewers leave out the caller; the history carries dates as annotated values.
  std::string me = login(kProgrammer)["user"]["id"];
  for (const auto& r : q1("catalog.listReviewers", Json{{"excludeUserId", me}}, programmer_token_))
    EXPECT_NE(r["id"], me);
  // This uses the first machine of the first cell of the first line of the first plant, limited to
  // two commits, and reads the raw envelope rather than only its json part.
  auto raw = query({{"commit.listByMachine", envelope(Json{{"machineId", plants[0]["lines"][0]["cells"][0]["machines"][0]["id"]}, {"limit", 2}})}},
                   programmer_token_);
  const Json& env = raw.body[0]["result"]["data"];
  EXPECT_EQ(env["json"]["items"].size(), 2u);
  // The meta entry uses a dotted path to mark the first item's commit time as a Date.
  EXPECT_EQ(env["meta"]["values"]["items.0.committedAt"], Json::array({"Date"}));
}

// Runs the real binary in a child process and reads the first line of its standard output to learn
// the port it chose.
TEST(DevserviceBinary, PrintsItsAddressAndServes) {
  auto dir = fs::temp_directory_path() / ("devservice-bin-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // In the child, standard output goes into the pipe, and the database sits in a per-process
  // temporary directory. The token lifetime is 120 seconds, and no --demo flag is given.
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::string db = (dir / "bin.sqlite3").string();
    ::execl(HF_DEVSERVICE_BINARY, HF_DEVSERVICE_BINARY, "--listen", "localhost:0", "--db", db.c_str(), "--token-ttl",
            "120", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its write end, so the read loop ends either at the first newline or at
  // end of file if the child exits without printing.
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out[0]);
  ASSERT_EQ(line.rfind("listening on http://localhost:", 0), 0u) << line;
  // The port is the text after the last colon of the announced address.
  int port = std::stoi(line.substr(line.rfind(':') + 1));

  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/api/auth/desktop-login", Json{{"email", kLead}, {"password", kPassword}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json body = Json::parse(r->body);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string token = body["token"];
  // The claims are the segment between the first and last dots of the token.
  auto claims = Json::parse(*devservice::base64url_decode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1)));
  // The expiry follows the --token-ttl of 120 seconds instead of the eight-hour lifetime.
  EXPECT_NEAR(claims["exp"].get<double>(), now + 120, 5);
  // Without --demo the catalogue starts empty.
  auto plants = c.Get("/api/trpc/catalog.listPlants", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(plants);
  EXPECT_EQ(Json::parse(plants->body)["result"]["data"]["json"], Json::array());

  ::kill(pid, SIGTERM);
  // After SIGTERM, the child must exit normally with status 0.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(dir);
}

}  // namespace
