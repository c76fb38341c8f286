#pragma once
// The service through real HTTP: an in-process instance on a free port, a fresh database,
// shared by every test of the suite, and the helpers that speak to it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "crypto.hpp"
#include "server.hpp"

namespace devservice_test {

using devservice::Json;
namespace fs = std::filesystem;

inline const std::string kProgrammer = HF_DEMO_PROGRAMMER_EMAIL;
inline const std::string kLead = HF_DEMO_LEAD_EMAIL;
inline const std::string kPassword = HF_DEMO_PASSWORD;

std::string percent_encode(const std::string& s);

struct Answer {
  int status = 0;
  Json body;
};

// An input sent without annotations, or with "undefined" at the given member names.
Json envelope(const Json& input, const std::vector<std::string>& undefined_members = {});

// A request written by hand, so that a test decides how much of its body is ever sent.
class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();

  // False once the service takes no more.
  bool send(const std::string& bytes);

  // The answer that arrives within `wait` (status 0 when none does).
  std::pair<int, Json> answer(std::chrono::milliseconds wait);

  // The port of this end.
  int local_port() const;

 private:
  int fd_;
};

std::string chunk(const std::string& data);
std::string request_head(const std::string& method, const std::string& target, const std::string& token,
                         const std::string& framing, const std::string& type = "application/json");
// The socket of this process that is the listening `port`'s end of a connection from
// `peer_port` (-1 when there is none).
int service_end_of(int port, int peer_port);

const Json& data_of(const Json& element);
const Json& error_of(const Json& element);

class DevServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("devservice-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    devservice::DevServiceOptions options;
    options.host = "127.0.0.1";
    options.port = 0;
    options.db_path = (dir_ / "service.sqlite3").string();
    options.demo = true;
    options.max_body_bytes = 4 * 1024 * 1024;
    auto created = devservice::DevService::create(options);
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
    // Generous: the largest uploads take long in a sanitizer build on a loaded machine.
    c.set_read_timeout(60, 0);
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
    httplib::MultipartFormDataItems items = {
        {"deviceId", device_id, "", ""}, {"message", "Desktop import — test", "", ""}, {"kind", kind, "", ""}};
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
  static inline devservice::DevService* service_ = nullptr;
  static inline std::thread* thread_ = nullptr;
  static inline int port_ = 0;
  static inline std::string programmer_token_, lead_token_;
};

}  // namespace devservice_test
