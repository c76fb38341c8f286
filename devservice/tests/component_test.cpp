// The component router: locks, check-in rules and the next version.
#include "service_fixture.hpp"

namespace devservice_test {
namespace {

TEST_F(DevServiceTest, CheckoutTakesTheLockOrNamesTheHolder) {
  Json comp = demo_component("M04", "plc_program");
  // The programmer takes the lock; the lead's later attempt must fail with the holder's display
  // name in the message.
  m1("component.checkout", Json{{"componentId", comp["id"]}}, programmer_token_);
  // Taking one's own lock again is harmless.
  m1("component.checkout", Json{{"componentId", comp["id"]}}, programmer_token_);

  auto a = mutate("component.checkout", envelope(Json{{"componentId", comp["id"]}}), lead_token_);
  EXPECT_EQ(a.status, 409);
  EXPECT_EQ(error_of(a.body[0])["data"]["code"], "CONFLICT");
  EXPECT_EQ(error_of(a.body[0])["message"], "Component is already checked out by Dana Programmer");

  // The component list shows who holds the lock.
  for (const auto& c : q1("component.list", nullptr, lead_token_)) {
    if (c["id"] == comp["id"]) {
      EXPECT_EQ(c["lockUser"]["displayName"], "Dana Programmer");
    }
  }
}

TEST_F(DevServiceTest, CheckinRulesAndTheNextVersion) {
  Json comp = demo_component("M01", "plc_program");
  std::string id = comp["id"];
  std::string machine = comp["device"]["machine"]["id"];
  // The head version before any check-in, compared again after the refusals and after the accepted
  // check-in.
  std::int64_t head = comp["headCommit"]["versionNo"];
  std::string cr = active_cr(machine);
  ASSERT_FALSE(cr.empty());
  Json closed_cr;
  // A closed change request on the same machine, used by the refusal that needs one; the last
  // closed one found is kept.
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
  // Each check-in goes through a raw envelope, so the listed members are sent as annotated absent
  // values, the way the client sends them.
  auto checkin = [&](Json input, std::vector<std::string> undefined = {}) {
    return mutate("component.checkin", envelope(input, undefined), programmer_token_);
  };
  Json base{{"componentId", id}, {"message", "  Tune clamp  "}, {"crId", cr}, {"files", files}};

  // Without the lock the call is forbidden, even though the input is otherwise complete.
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
  // Each refusal changes one thing from base; reviewerId is sent absent except in the case that
  // names the author as reviewer, and files is also absent in the empty-files case.
  const Refusal refusals[] = {
      {with(base, Json{{"crId", ""}}), {"reviewerId"}, "A change request is required"},
      {with(base, Json{{"crId", closed_cr}}), {"reviewerId"}, "Change request is not active for this machine"},
      {with(base, Json{{"reviewerId", me}}), {}, "Reviewer cannot be the author"},
      {with(base, Json{{"message", "   "}}), {"reviewerId"}, "Commit message is required"},
      {base, {"reviewerId", "files"}, "No files to check in"},
      {with(base, Json{{"files", bad_path}}), {"reviewerId"}, "Invalid file path: ../escape.st"},
  };
  // Every refusal is a 400 whose message is checked exactly.
  for (const auto& r : refusals) {
    auto a = checkin(r.input, r.undefined);
    EXPECT_EQ(a.status, 400) << r.message;
    EXPECT_EQ(error_of(a.body[0])["message"], r.message);
  }
  // Nothing of the refused check-ins was kept: same head, lock still held.
  Json after_refusals = demo_component("M01", "plc_program");
  EXPECT_EQ(after_refusals["headCommit"]["versionNo"], head);
  EXPECT_EQ(after_refusals["lockUser"]["id"], me);

  // Naming the lead as reviewer passes every rule: the version advances by one, the lock is
  // released, and the commit keeps the trimmed message, the manual kind, the reviewer and its link
  // to the change request.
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

}  // namespace
}  // namespace devservice_test
