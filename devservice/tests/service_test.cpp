// The service through real HTTP: an in-process instance on a free port, a fresh database.
#include <httplib.h>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "crypto.hpp"
#include "server.hpp"

using devservice::Json;
namespace fs = std::filesystem;

namespace {

const std::string kProgrammer = HF_DEMO_PROGRAMMER_EMAIL;
const std::string kLead = HF_DEMO_LEAD_EMAIL;
const std::string kPassword = HF_DEMO_PASSWORD;

std::string percent_encode(const std::string& s) {
  std::string out;
  const char* keep = "-_.!~*'()";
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

struct Answer {
  int status = 0;
  Json body;
};

// An input sent without annotations, or with "undefined" at the given member names.
Json envelope(const Json& input, const std::vector<std::string>& undefined_members = {}) {
  Json env{{"json", input}};
  if (!undefined_members.empty()) {
    Json values = Json::object();
    for (const auto& m : undefined_members) {
      env["json"][m] = nullptr;
      values[m] = Json::array({"undefined"});
    }
    env["meta"] = Json{{"values", values}, {"v", 1}};
  }
  return env;
}

// A request written by hand, so that a test decides how much of its body is ever sent.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{20, 0};  // a service that never answers fails the test instead of hanging it
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  ~RawConnection() { ::close(fd_); }

  // False once the service takes no more.
  bool send(const std::string& bytes) {
    for (std::size_t off = 0; off < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }

  // The answer that arrives within `wait` (status 0 when none does).
  std::pair<int, Json> answer(std::chrono::milliseconds wait) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + wait;
    std::size_t head_end = std::string::npos;
    while (true) {
      head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        auto length_at = got.find("Content-Length: ");
        if (length_at < head_end && got.size() >= head_end + 4 + std::stoul(got.substr(length_at + 16))) break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {0, nullptr};
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return {0, nullptr};
      got.append(buf, static_cast<std::size_t>(n));
    }
    return {std::stoi(got.substr(9, 3)), Json::parse(got.substr(head_end + 4), nullptr, false)};
  }

 private:
  int fd_;
};

std::string chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::string request_head(const std::string& method, const std::string& target, const std::string& token,
                         const std::string& framing, const std::string& type = "application/json") {
  return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nContent-Type: " + type + "\r\n" + framing +
         "\r\n" + (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + "\r\n";
}

long peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

const Json& data_of(const Json& element) { return element.at("result").at("data").at("json"); }
const Json& error_of(const Json& element) { return element.at("error").at("json"); }

class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("devservice-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    devservice::ServiceOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.db_path = (dir_ / "service.sqlite3").string();
    options.demo = true;
    options.max_body_bytes = 4 * 1024 * 1024;
    auto created = devservice::Service::create(options);
    ASSERT_TRUE(created) << created.error();
    service_ = created->release();
    auto port = service_->bind();
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
    thread_ = new std::thread([] { service_->run(); });
    programmer_token_ = login(kProgrammer)["token"];
    lead_token_ = login(kLead)["token"];
  }

  static void TearDownTestSuite() {
    service_->stop();
    thread_->join();
    delete thread_;
    delete service_;
    fs::remove_all(dir_);
  }

  static httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }

  static Json login(const std::string& email) {
    auto r = post_json("/api/auth/desktop-login", Json{{"email", email}, {"password", kPassword}}, "");
    EXPECT_EQ(r.status, 200) << r.body.dump();
    return r.body;
  }

  static httplib::Headers auth(const std::string& token) {
    httplib::Headers h;
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return h;
  }

  static Answer parse(const httplib::Result& r) {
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
    return post_json("/api/trpc/" + path + "?batch=1", Json{{"0", input_envelope}}, token);
  }

  // The one call's data, failing the test when the call failed.
  static Json q1(const std::string& path, const Json& input, const std::string& token) {
    auto a = query({{path, envelope(input)}}, token);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return data_of(a.body.at(0));
  }
  static Json m1(const std::string& path, const Json& input, const std::string& token) {
    auto a = mutate(path, envelope(input), token);
    EXPECT_EQ(a.status, 200) << a.body.dump();
    return data_of(a.body.at(0));
  }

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
    std::string machine_id, device_id, component_id, baseline_commit;
  };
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
    return crs.empty() ? "" : crs[0]["id"].get<std::string>();
  }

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

TEST_F(ServiceTest, SignInAnswersTokenAndUserOrTheReason) {
  Json ok = login(kProgrammer);
  std::string token = ok["token"];
  auto first = token.find('.'), second = token.find('.', first + 1);
  ASSERT_NE(second, std::string::npos);
  auto claims = devservice::base64url_decode(token.substr(first + 1, second - first - 1));
  ASSERT_TRUE(claims);
  Json c = Json::parse(*claims);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(c["exp"].get<double>(), now + 8 * 3600, 5);
  EXPECT_EQ(ok["user"]["name"], "Dana Programmer");
  EXPECT_EQ(ok["user"]["roles"], Json::array({"programmer"}));
  EXPECT_EQ(ok["user"]["id"], c["sub"]);

  struct Case {
    std::string body;
    int status;
    std::string error;
  };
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
    auto r = parse(client().Post("/api/auth/desktop-login", f.body, "application/json"));
    EXPECT_EQ(r.status, f.status) << f.body;
    EXPECT_EQ(r.body.value("error", ""), f.error) << f.body;
  }
}

TEST_F(ServiceTest, ThreeCallBatchIsAnsweredInOrder) {
  Json machines = q1("catalog.listMachines", nullptr, programmer_token_);
  std::string m01 = machines[0]["id"];
  auto a = query({{"catalog.getMachine", envelope(Json{{"id", m01}})},
                  {"component.list", envelope(nullptr, {})},
                  {"cr.listByMachine", envelope(Json{{"machineId", m01}, {"activeOnly", true}})}},
                 programmer_token_);
  ASSERT_EQ(a.status, 200) << a.body.dump();
  ASSERT_EQ(a.body.size(), 3u);
  const Json& machine = data_of(a.body[0]);
  EXPECT_EQ(machine["name"], "M01-FrameWelder");
  EXPECT_EQ(machine["cell"]["line"]["plant"]["name"], "Harbour Works North");
  EXPECT_EQ(machine["devices"].size(), 3u);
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
  c.set_decompress(false);
  auto headers = auth(programmer_token_);
  headers.emplace("Accept-Encoding", "deflate, gzip, br, zstd");
  auto r = c.Get("/api/trpc/catalog.listPlants?batch=1&input=%7B%7D", headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
  EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/json", 0), 0u);
  EXPECT_FALSE(Json::parse(r->body, nullptr, false).is_discarded());
}

TEST_F(ServiceTest, UnknownProcedureFailsOnlyItsOwnCall) {
  auto a = query({{"catalog.listPlants", envelope(nullptr)}, {"catalog.nothingHere", envelope(nullptr)}},
                 programmer_token_);
  EXPECT_EQ(a.status, 207);
  ASSERT_EQ(a.body.size(), 2u);
  EXPECT_TRUE(data_of(a.body[0]).is_array());
  const Json& e = error_of(a.body[1]);
  EXPECT_EQ(e["data"]["code"], "NOT_FOUND");
  EXPECT_EQ(e["code"], -32004);
  EXPECT_EQ(e["message"], "No procedure found on path \"catalog.nothingHere\"");

  auto single = query({{"catalog.nothingHere", envelope(nullptr)}}, programmer_token_);
  EXPECT_EQ(single.status, 404);
}

TEST_F(ServiceTest, MissingOrBadTokenIsUnauthorized) {
  Json user = login(kLead)["user"];
  devservice::User lead{user["id"], kLead, user["name"], {"lead"}};
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string expired = service_->issue_token(lead, now - 9 * 3600);
  std::string forged = lead_token_.substr(0, lead_token_.rfind('.') + 1) + devservice::base64url_encode("forged");

  struct Case {
    std::string token, message;
  };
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
    const std::string& token = c.code == "UNAUTHORIZED" ? std::string() : programmer_token_;
    Answer a = c.post ? parse(client().Post(c.url.c_str(), auth(token), c.body, "application/json"))
                      : get(c.url, token);
    EXPECT_EQ(a.status, c.status) << c.url;
    ASSERT_TRUE(a.body.is_array()) << c.url << " " << a.body.dump();
    EXPECT_EQ(error_of(a.body[0])["data"]["code"], c.code) << c.url;
    EXPECT_EQ(error_of(a.body[0])["message"], c.message) << c.url;
  }

  // A batch URL beyond the server's limit is refused as a whole, in the procedure form.
  auto huge = get("/api/trpc/commit.get?batch=1&input=" + std::string(20000, 'a'), programmer_token_);
  EXPECT_EQ(huge.status, 414);
  EXPECT_EQ(error_of(huge.body)["data"]["code"], "BAD_REQUEST");
  EXPECT_TRUE(error_of(huge.body)["code"].is_number());
}

TEST_F(ServiceTest, CheckoutTakesTheLockOrNamesTheHolder) {
  Json comp = demo_component("M04", "plc_program");
  m1("component.checkout", Json{{"componentId", comp["id"]}}, programmer_token_);
  // Taking one's own lock again is harmless.
  m1("component.checkout", Json{{"componentId", comp["id"]}}, programmer_token_);

  auto a = mutate("component.checkout", envelope(Json{{"componentId", comp["id"]}}), lead_token_);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(error_of(a.body[0])["data"]["code"], "CONFLICT");
  EXPECT_EQ(error_of(a.body[0])["message"], "Component is already checked out by Dana Programmer");

  for (const auto& c : q1("component.list", nullptr, lead_token_))
    if (c["id"] == comp["id"]) EXPECT_EQ(c["lockUser"]["displayName"], "Dana Programmer");
}

TEST_F(ServiceTest, CheckinRulesAndTheNextVersion) {
  Json comp = demo_component("M01", "plc_program");
  std::string id = comp["id"];
  std::string machine = comp["device"]["machine"]["id"];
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
  auto with = [](Json j, const Json& changes) {
    j.update(changes);
    return j;
  };
  auto checkin = [&](Json input, std::vector<std::string> undefined = {}) {
    return mutate("component.checkin", envelope(input, undefined), programmer_token_);
  };
  Json base{{"componentId", id}, {"message", "  Tune clamp  "}, {"crId", cr}, {"files", files}};

  auto no_lock = checkin(base, {"reviewerId"});
  EXPECT_EQ(error_of(no_lock.body[0])["data"]["code"], "FORBIDDEN");

  m1("component.checkout", Json{{"componentId", id}}, programmer_token_);
  struct Refusal {
    Json input;
    std::vector<std::string> undefined;
    std::string message;
  };
  Json bad_path = files;
  bad_path.push_back(Json{{"path", "../escape.st"}, {"content", "x"}});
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

  Json ok = m1("component.checkin", with(base, Json{{"reviewerId", lead}}), programmer_token_);
  EXPECT_EQ(ok["versionNo"], head + 1);
  Json after = demo_component("M01", "plc_program");
  EXPECT_TRUE(after["lockUser"].is_null());
  EXPECT_EQ(after["headCommit"]["versionNo"], head + 1);

  Json commit = q1("commit.get", Json{{"id", ok["commitId"]}}, programmer_token_);
  EXPECT_EQ(commit["message"], "Tune clamp");
  EXPECT_EQ(commit["kind"], "manual");
  EXPECT_EQ(commit["reviewer"]["displayName"], "Morgan Lead");
  EXPECT_EQ(commit["parentCommit"]["versionNo"], head);
  EXPECT_EQ(commit["crCommits"][0]["changeRequest"]["id"], cr);
}

TEST_F(ServiceTest, AutoBackupDriftAndItsAcknowledgement) {
  auto t = new_target("Drift rig", {{"Main.st", "PROGRAM Main\nQ_Out := TRUE;\nEND_PROGRAM\n"}});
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
  EXPECT_TRUE(same.body["versionNo"].is_null());
  EXPECT_FALSE(has_drift());

  auto changed = upload(t.device_id, "auto_backup", {{"Main.st", "PROGRAM Main\nQ_Out := FALSE;\nEND_PROGRAM\n"}},
                        programmer_token_);
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  EXPECT_EQ(changed.body["versionNo"], 2);
  std::string drift_id = changed.body["commitId"];
  Json drift = q1("commit.get", Json{{"id", drift_id}}, programmer_token_);
  EXPECT_EQ(drift["kind"], "auto_backup_drift");
  EXPECT_TRUE(has_drift());

  m1("commit.acknowledgeDrift", Json{{"commitId", drift_id}, {"reason", "  Sensor swap  "}}, lead_token_);
  Json acked = q1("commit.get", Json{{"id", drift_id}}, programmer_token_);
  std::vector<std::string> tags;
  for (const auto& tag : acked["tags"]) tags.push_back(tag["name"]);
  EXPECT_NE(std::find(tags.begin(), tags.end(), "drift:acknowledged"), tags.end());
  EXPECT_NE(std::find(tags.begin(), tags.end(), "reason: Sensor swap"), tags.end());
  EXPECT_FALSE(has_drift());

  auto again = mutate("commit.acknowledgeDrift", envelope(Json{{"commitId", drift_id}, {"reason", "x"}}), lead_token_);
  EXPECT_EQ(error_of(again.body[0])["data"]["code"], "CONFLICT");
  auto not_drift =
      mutate("commit.acknowledgeDrift", envelope(Json{{"commitId", t.baseline_commit}, {"reason", "x"}}), lead_token_);
  EXPECT_EQ(error_of(not_drift.body[0])["data"]["code"], "BAD_REQUEST");
}

TEST_F(ServiceTest, RestoreMakesARestoreCommitWithTheOldTree) {
  Json comp = demo_component("M06", "plc_program");
  std::string machine = comp["device"]["machine"]["id"];
  Json history = q1("commit.listByMachine", Json{{"machineId", machine}, {"limit", 100}, {"kind", "baseline"}},
                    programmer_token_)["items"];
  Json baseline;
  for (const auto& c : history)
    if (c["component"]["id"] == comp["id"]) baseline = c;
  ASSERT_TRUE(baseline.is_object());

  auto refused = mutate("commit.restore", envelope(Json{{"commitId", baseline["id"]}, {"crId", ""}}), programmer_token_);
  EXPECT_EQ(error_of(refused.body[0])["message"], "A change request is required");

  Json r = m1("commit.restore", Json{{"commitId", baseline["id"]}, {"crId", active_cr(machine)}}, programmer_token_);
  Json restored = q1("commit.get", Json{{"id", r["commitId"]}}, programmer_token_);
  EXPECT_EQ(restored["kind"], "restore");
  EXPECT_EQ(restored["treeSha"], baseline["treeSha"]);
  EXPECT_EQ(restored["versionNo"], comp["headCommit"]["versionNo"].get<int>() + 1);
  EXPECT_EQ(restored["parentCommit"]["id"], comp["headCommit"]["id"]);
}

TEST_F(ServiceTest, CompareListsChangesWithStatsAndContents) {
  auto t = new_target("Compare rig", {{"keep.st", "A := 1;\n"}, {"change.st", "Q_Lamp := I_Button;\n"},
                                      {"drop/old.txt", "bye\n"}});
  auto second = upload(t.device_id, "migration",
                       {{"keep.st", "A := 1;\n"}, {"change.st", "Q_Lamp := I_Button AND I_Enable;\n"},
                        {"new/deeper/file.json", "{\"a\":1}"}},
                       programmer_token_);
  ASSERT_EQ(second.status, 200) << second.body.dump();

  Json cmp = q1("commit.compare", Json{{"fromId", t.baseline_commit}, {"toId", second.body["commitId"]}},
                programmer_token_);
  EXPECT_EQ(cmp["stats"], Json::parse(R"({"added":1,"modified":1,"removed":1})"));
  ASSERT_EQ(cmp["files"].size(), 3u);
  Json byPath;
  for (const auto& f : cmp["files"]) byPath[f["path"].get<std::string>()] = f;
  EXPECT_EQ(byPath["new/deeper/file.json"]["status"], "added");
  EXPECT_FALSE(byPath["new/deeper/file.json"].contains("oldSha"));
  EXPECT_EQ(byPath["drop/old.txt"]["status"], "removed");
  const Json& changed = byPath["change.st"];
  EXPECT_EQ(changed["status"], "modified");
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
  Json c = q1("commit.get", Json{{"id", t.baseline_commit}}, programmer_token_);
  EXPECT_EQ(c["kind"], "baseline");
  EXPECT_EQ(c["versionNo"], 1);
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
  const Case cases[] = {
      {t.device_id, "baseline", "", {{"x.st", "1"}}, 401, "Not signed in"},
      {"no-such-device", "baseline", programmer_token_, {{"x.st", "1"}}, 404, "Device not found"},
      {t.device_id, "teleport", programmer_token_, {{"x.st", "1"}}, 400, "Unknown upload kind: teleport"},
      {t.device_id, "baseline", programmer_token_, {}, 400, "No files uploaded"},
      {t.device_id, "baseline", programmer_token_, {{"/etc/passwd", "1"}}, 400, "Invalid file path: /etc/passwd"},
      {t.device_id, "baseline", programmer_token_, {{"big.bin", std::string(5 * 1024 * 1024, 'x')}}, 413,
       "Request body too large"},
  };
  for (const auto& k : cases) {
    auto a = upload(k.device, k.kind, k.files, k.token);
    EXPECT_EQ(a.status, k.status) << k.error;
    EXPECT_EQ(a.body.value("error", ""), k.error);
  }
}

TEST_F(ServiceTest, UploadTakesUpToTenThousandFiles) {
  auto t = new_target("Many files rig", {{"seed.st", "X := 0;\n"}});
  auto files = [](int count) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < count; ++i) out.push_back({"f/" + std::to_string(i) + ".st", "X := " + std::to_string(i) + ";\n"});
    return out;
  };
  struct Case {
    int count, status;
    std::string error;
  };
  for (const Case& c : {Case{1021, 200, ""}, Case{10000, 200, ""}, Case{10001, 413, "Too many files"}}) {
    auto a = upload(t.device_id, "migration", files(c.count), programmer_token_);
    EXPECT_EQ(a.status, c.status) << c.count << " " << a.body.dump();
    if (c.status == 200) EXPECT_EQ(a.body["fileCount"], c.count);
    else EXPECT_EQ(a.body.value("error", ""), c.error);
  }
}

TEST_F(ServiceTest, NestedInputIsRefusedAndTheServiceGoesOn) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto checkout = [&](int depth) {
    std::string body = R"({"0":{"json":{"componentId":)" + nested(depth) + "}}}";
    return parse(client().Post("/api/trpc/component.checkout?batch=1", auth(programmer_token_), body, "application/json"));
  };
  auto deep = checkout(60000);
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(error_of(deep.body[0])["data"]["code"], "BAD_REQUEST");
  EXPECT_EQ(error_of(deep.body[0])["message"], "Input is nested deeper than 512 levels");
  // Within the limit the input is read and judged as usual.
  auto within = checkout(500);
  EXPECT_EQ(error_of(within.body[0])["message"], "Invalid input: \"componentId\" must be a string");
  EXPECT_FALSE(q1("catalog.listPlants", nullptr, programmer_token_).empty());
}

TEST_F(ServiceTest, BodiesThatWillBeRefusedAreNotRead) {
  const std::string procedure = "/api/trpc/component.checkout?batch=1";
  const std::string chunked = "Transfer-Encoding: chunked";
  const std::string huge = "Content-Length: 4294967296";
  const std::string multipart = "multipart/form-data; boundary=xyz";
  struct Case {
    std::string name, head;
    int status;
  };
  const Case cases[] = {
      {"chunked, no token", request_head("POST", procedure, "", chunked), 401},
      {"chunked upload, no token", request_head("POST", "/api/agent/sync", "", chunked, multipart), 401},
      {"4 GiB declared, no token", request_head("POST", procedure, "", huge), 401},
      {"4 GiB declared, signed in", request_head("POST", procedure, programmer_token_, huge), 413},
      {"4 GiB upload declared", request_head("POST", "/api/agent/sync", programmer_token_, huge, multipart), 413},
      {"chunked to no route", request_head("POST", "/api/nowhere", programmer_token_, chunked), 404},
      {"chunked PUT", request_head("PUT", procedure, programmer_token_, chunked), 404},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    // The head and the start of a body that never ends: only an answer given without
    // the rest arrives.
    conn.send(c.head + chunk(std::string(64 * 1024, ' ')));
    EXPECT_EQ(conn.answer(std::chrono::seconds(3)).first, c.status) << c.name;
  }
}

TEST_F(ServiceTest, AChunkedBodyIsCutAtTheLimitWithMemoryBounded) {
  std::ofstream("/proc/self/clear_refs") << "5";  // restart the peak resident size from here
  const long peak_before = peak_rss_kb();
  const std::size_t offered = 96u * 1024 * 1024;
  RawConnection conn(port_);
  conn.send(request_head("POST", "/api/trpc/component.checkout?batch=1", programmer_token_, "Transfer-Encoding: chunked"));
  std::atomic<std::size_t> sent{0};
  std::thread sender([&] {
    const std::string piece = chunk(std::string(64 * 1024, ' '));
    while (sent < offered && conn.send(piece)) sent += piece.size();
    if (sent >= offered) conn.send("0\r\n\r\n");
  });
  auto [status, body] = conn.answer(std::chrono::seconds(20));
  sender.join();
  // The limit (4 MiB here), what the sockets buffer, and what is dropped after the answer
  // (at most twice the limit).
  EXPECT_LT(sent, 32u * 1024 * 1024);
  EXPECT_LT(peak_rss_kb() - peak_before, 24 * 1024);
  ASSERT_EQ(status, 413);
  EXPECT_EQ(error_of(body)["data"]["code"], "PAYLOAD_TOO_LARGE");
}

TEST_F(ServiceTest, KeptAliveCallsAreAsQuickAsFreshConnections) {
  auto hundred_calls = [](bool keep_alive) {
    httplib::Client c("127.0.0.1", port_);
    c.set_tcp_nodelay(true);  // as the desktop's HTTP client does
    c.set_keep_alive(keep_alive);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
      auto r = c.Get("/api/trpc/catalog.listPlants", auth(programmer_token_));
      EXPECT_TRUE(r && r->status == 200);
    }
    return std::chrono::steady_clock::now() - start;
  };
  hundred_calls(true);  // warm-up
  auto fresh = hundred_calls(false);
  auto kept = hundred_calls(true);
  // A connection saves its set-up; a stall per call (such as a delayed acknowledgement)
  // makes the kept-alive run many times slower than the fresh one.
  EXPECT_LT(kept, 2 * fresh) << "kept-alive " << std::chrono::duration<double, std::milli>(kept).count()
                             << " ms, fresh " << std::chrono::duration<double, std::milli>(fresh).count() << " ms";
}

TEST_F(ServiceTest, DemoDataCoversEveryKindAndIsPulledOnce) {
  Json first = m1("catalog.importDemoData", nullptr, programmer_token_);
  EXPECT_EQ(first["imported"], false);  // seeded at start already

  Json plants = q1("catalog.listPlants", nullptr, programmer_token_);
  ASSERT_GE(plants.size(), 3u);
  std::set<std::string> kinds, device_kinds, drifted;
  for (const auto& m : q1("catalog.listMachines", nullptr, programmer_token_)) {
    if (m["hasDrift"]) drifted.insert(m["code"]);
    Json list = q1("commit.listByMachine", Json{{"machineId", m["id"]}, {"limit", 100}}, programmer_token_);
    for (const auto& c : list["items"]) kinds.insert(c["kind"]);
  }
  for (const auto& c : q1("component.list", nullptr, programmer_token_)) device_kinds.insert(c["device"]["kind"]);
  EXPECT_EQ(kinds, (std::set<std::string>{"baseline", "manual", "auto_backup", "auto_backup_drift", "restore",
                                          "migration"}));
  EXPECT_EQ(device_kinds, (std::set<std::string>{"plc", "hmi", "robot"}));
  EXPECT_EQ(drifted, std::set<std::string>{"M02"});

  // Reviewers leave out the caller; the history carries dates as annotated values.
  std::string me = login(kProgrammer)["user"]["id"];
  for (const auto& r : q1("catalog.listReviewers", Json{{"excludeUserId", me}}, programmer_token_))
    EXPECT_NE(r["id"], me);
  auto raw = query({{"commit.listByMachine", envelope(Json{{"machineId", plants[0]["lines"][0]["cells"][0]["machines"][0]["id"]}, {"limit", 2}})}},
                   programmer_token_);
  const Json& env = raw.body[0]["result"]["data"];
  EXPECT_EQ(env["json"]["items"].size(), 2u);
  EXPECT_EQ(env["meta"]["values"]["items.0.committedAt"], Json::array({"Date"}));
}

TEST(DevserviceListen, TakesAPortLeftInTimeWaitButNotOneInUse) {
  auto dir = fs::temp_directory_path() / ("devservice-listen-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A stand-in server (with address reuse, as servers commonly set it) closes its side of a
  // connection first, which leaves that connection in TIME_WAIT on the port.
  int standin = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(standin, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(standin, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(standin, 1), 0);
  ::getsockname(standin, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  int peer = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int accepted = ::accept(standin, nullptr, nullptr);
  ::close(accepted);
  char byte;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);  // the stand-in's close has arrived
  ::close(peer);
  ::close(standin);

  auto service_on = [&](const std::string& name) {
    devservice::ServiceOptions options;
    options.host = "127.0.0.1";
    options.port = port;
    options.db_path = (dir / name).string();
    auto created = devservice::Service::create(options);
    EXPECT_TRUE(created) << created.error();
    return std::move(*created);
  };
  auto first = service_on("first.sqlite3");
  auto bound = first->bind();
  ASSERT_TRUE(bound) << bound.error();
  std::thread serving([&] { first->run(); });
  httplib::Client c("127.0.0.1", port);
  auto r = c.Get("/api/trpc/catalog.listPlants");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 401);

  // A second service is refused the port in use instead of sharing its connections.
  auto second = service_on("second.sqlite3");
  auto again = second->bind();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "cannot listen on 127.0.0.1:" + std::to_string(port));

  first->stop();
  serving.join();
  fs::remove_all(dir);
}

TEST(DevserviceBinary, PrintsItsAddressAndServes) {
  auto dir = fs::temp_directory_path() / ("devservice-bin-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    std::string db = (dir / "bin.sqlite3").string();
    ::execl(HF_DEVSERVICE_BINARY, HF_DEVSERVICE_BINARY, "--listen", "localhost:0", "--db", db.c_str(), "--token-ttl",
            "120", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char ch;
  while (::read(out[0], &ch, 1) == 1 && ch != '\n') line += ch;
  ::close(out[0]);
  ASSERT_EQ(line.rfind("listening on http://localhost:", 0), 0u) << line;
  int port = std::stoi(line.substr(line.rfind(':') + 1));

  httplib::Client c("127.0.0.1", port);
  auto r = c.Post("/api/auth/desktop-login", Json{{"email", kLead}, {"password", kPassword}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  Json body = Json::parse(r->body);
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string token = body["token"];
  auto claims = Json::parse(*devservice::base64url_decode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1)));
  EXPECT_NEAR(claims["exp"].get<double>(), now + 120, 5);
  // Without --demo the catalogue starts empty.
  auto plants = c.Get("/api/trpc/catalog.listPlants", {{"Authorization", "Bearer " + token}});
  ASSERT_TRUE(plants);
  EXPECT_EQ(Json::parse(plants->body)["result"]["data"]["json"], Json::array());

  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::remove_all(dir);
}

}  // namespace
