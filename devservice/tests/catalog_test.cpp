// The catalog router over the demonstration data.
#include "service_fixture.hpp"

namespace devservice_test {
namespace {

TEST_F(DevServiceTest, DemoDataCoversEveryKindAndIsPulledOnce) {
  Json first = m1("catalog.importDemoData", nullptr, programmer_token_);
  EXPECT_EQ(first["imported"], false);  // seeded at start already

  Json plants = q1("catalog.listPlants", nullptr, programmer_token_);
  ASSERT_GE(plants.size(), 3u);
  // Gathers the commit kinds across every machine's history, the device kinds across components
  // and the codes of machines flagged with drift; each set must match exactly.
  std::set<std::string> kinds, device_kinds, drifted;
  for (const auto& m : q1("catalog.listMachines", nullptr, programmer_token_)) {
    if (m["hasDrift"]) drifted.insert(m["code"]);
    Json list = q1("commit.listByMachine", Json{{"machineId", m["id"]}, {"limit", 100}}, programmer_token_);
    for (const auto& c : list["items"]) kinds.insert(c["kind"]);
  }
  for (const auto& c : q1("component.list", nullptr, programmer_token_)) device_kinds.insert(c["device"]["kind"]);
  EXPECT_EQ(kinds,
            (std::set<std::string>{"baseline", "manual", "auto_backup", "auto_backup_drift", "restore", "migration"}));
  EXPECT_EQ(device_kinds, (std::set<std::string>{"plc", "hmi", "robot"}));
  EXPECT_EQ(drifted, std::set<std::string>{"M02"});

  // Reviewers leave out the caller; the history carries dates as annotated values.
  std::string me = login(kProgrammer)["user"]["id"];
  // The caller's id comes from signing in; no listed reviewer may carry it.
  for (const auto& r : q1("catalog.listReviewers", Json{{"excludeUserId", me}}, programmer_token_))
    EXPECT_NE(r["id"], me);
  // The raw batch answer keeps the typed envelope, so the Date annotation of the first item can be
  // checked; its path is the list key, index 0 and the member name, joined with dots.
  auto raw =
      query({{"commit.listByMachine",
              envelope(Json{{"machineId", plants[0]["lines"][0]["cells"][0]["machines"][0]["id"]}, {"limit", 2}})}},
            programmer_token_);
  const Json& env = raw.body[0]["result"]["data"];
  EXPECT_EQ(env["json"]["items"].size(), 2u);
  EXPECT_EQ(env["meta"]["values"]["items.0.committedAt"], Json::array({"Date"}));
}

}  // namespace
}  // namespace devservice_test
