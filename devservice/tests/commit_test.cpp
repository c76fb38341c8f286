// The commit router: drift and its acknowledgement, restore, comparison and contents.
#include "service_fixture.hpp"

namespace devservice_test {
namespace {

TEST_F(DevServiceTest, AutoBackupDriftAndItsAcknowledgement) {
  // A fresh target whose baseline holds one file; the uploads below are compared against that
  // tree.
  auto t = new_target("Drift rig", {{"Main.st", "PROGRAM Main\nQ_Out := TRUE;\nEND_PROGRAM\n"}});
  // Looks the machine up in the catalogue on each call, so every check sees the state left by the
  // call before it.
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
  // A null versionNo means the upload matched the head and made no commit.
  EXPECT_TRUE(same.body["versionNo"].is_null());
  EXPECT_FALSE(has_drift());

  auto changed = upload(t.device_id, "auto_backup", {{"Main.st", "PROGRAM Main\nQ_Out := FALSE;\nEND_PROGRAM\n"}},
                        programmer_token_);
  ASSERT_EQ(changed.status, 200) << changed.body.dump();
  // The changed backup becomes version 2, after the baseline, and is recorded with the drift kind,
  // which flags the machine.
  EXPECT_EQ(changed.body["versionNo"], 2);
  std::string drift_id = changed.body["commitId"];
  Json drift = q1("commit.get", Json{{"id", drift_id}}, programmer_token_);
  EXPECT_EQ(drift["kind"], "auto_backup_drift");
  EXPECT_TRUE(has_drift());

  // The lead acknowledges; the spaces around the reason are trimmed before it becomes a tag, and
  // the drift flag clears.
  m1("commit.acknowledgeDrift", Json{{"commitId", drift_id}, {"reason", "  Sensor swap  "}}, lead_token_);
  Json acked = q1("commit.get", Json{{"id", drift_id}}, programmer_token_);
  std::vector<std::string> tags;
  for (const auto& tag : acked["tags"]) tags.push_back(tag["name"]);
  EXPECT_NE(std::find(tags.begin(), tags.end(), "drift:acknowledged"), tags.end());
  EXPECT_NE(std::find(tags.begin(), tags.end(), "reason: Sensor swap"), tags.end());
  EXPECT_FALSE(has_drift());

  // A second acknowledgement of the same commit is a conflict, and acknowledging a commit that is
  // not drift is a bad request.
  auto again = mutate("commit.acknowledgeDrift", envelope(Json{{"commitId", drift_id}, {"reason", "x"}}), lead_token_);
  EXPECT_EQ(error_of(again.body[0])["data"]["code"], "CONFLICT");
  auto not_drift =
      mutate("commit.acknowledgeDrift", envelope(Json{{"commitId", t.baseline_commit}, {"reason", "x"}}), lead_token_);
  EXPECT_EQ(error_of(not_drift.body[0])["data"]["code"], "BAD_REQUEST");
}

TEST_F(DevServiceTest, RestoreMakesARestoreCommitWithTheOldTree) {
  Json comp = demo_component("M06", "plc_program");
  std::string machine = comp["device"]["machine"]["id"];
  Json history = q1("commit.listByMachine", Json{{"machineId", machine}, {"limit", 100}, {"kind", "baseline"}},
                    programmer_token_)["items"];
  Json baseline;
  for (const auto& c : history)
    if (c["component"]["id"] == comp["id"]) baseline = c;
  ASSERT_TRUE(baseline.is_object());

  // An empty change request id is refused with a message of its own.
  auto refused =
      mutate("commit.restore", envelope(Json{{"commitId", baseline["id"]}, {"crId", ""}}), programmer_token_);
  EXPECT_EQ(error_of(refused.body[0])["message"], "A change request is required");

  // The restore commit reuses the baseline's tree hash but goes on top of the current head: the
  // next version number, with the head as its parent.
  Json r = m1("commit.restore", Json{{"commitId", baseline["id"]}, {"crId", active_cr(machine)}}, programmer_token_);
  Json restored = q1("commit.get", Json{{"id", r["commitId"]}}, programmer_token_);
  EXPECT_EQ(restored["kind"], "restore");
  EXPECT_EQ(restored["treeSha"], baseline["treeSha"]);
  EXPECT_EQ(restored["versionNo"], comp["headCommit"]["versionNo"].get<int>() + 1);
  EXPECT_EQ(restored["parentCommit"]["id"], comp["headCommit"]["id"]);
}

TEST_F(DevServiceTest, CompareListsChangesWithStatsAndContents) {
  // The baseline holds three files; the second upload keeps one, changes one, drops one and adds
  // one in a nested folder, so each status occurs exactly once.
  auto t = new_target("Compare rig",
                      {{"keep.st", "A := 1;\n"}, {"change.st", "Q_Lamp := I_Button;\n"}, {"drop/old.txt", "bye\n"}});
  auto second = upload(t.device_id, "migration",
                       {{"keep.st", "A := 1;\n"},
                        {"change.st", "Q_Lamp := I_Button AND I_Enable;\n"},
                        {"new/deeper/file.json", "{\"a\":1}"}},
                       programmer_token_);
  ASSERT_EQ(second.status, 200) << second.body.dump();

  Json cmp =
      q1("commit.compare", Json{{"fromId", t.baseline_commit}, {"toId", second.body["commitId"]}}, programmer_token_);
  EXPECT_EQ(cmp["stats"], Json::parse(R"({"added":1,"modified":1,"removed":1})"));
  ASSERT_EQ(cmp["files"].size(), 3u);
  Json byPath;
  for (const auto& f : cmp["files"]) byPath[f["path"].get<std::string>()] = f;
  EXPECT_EQ(byPath["new/deeper/file.json"]["status"], "added");
  // An added file has no old side, so no oldSha member appears.
  EXPECT_FALSE(byPath["new/deeper/file.json"].contains("oldSha"));
  EXPECT_EQ(byPath["drop/old.txt"]["status"], "removed");
  const Json& changed = byPath["change.st"];
  EXPECT_EQ(changed["status"], "modified");
  EXPECT_EQ(changed["newSha"], devservice::sha256_hex("Q_Lamp := I_Button AND I_Enable;\n"));

  // The old side of a modified file can still be fetched by its hash.
  EXPECT_EQ(q1("commit.getBlobContent", Json{{"sha", changed["oldSha"]}}, programmer_token_)["content"],
            "Q_Lamp := I_Button;\n");
  // The client sends a missing side as an annotated absent value.
  auto sem = query(
      {{"commit.getSemanticDiff", envelope(Json{{"newSha", changed["newSha"]}, {"path", "change.st"}}, {"oldSha"})},
       {"commit.getSemanticDiff",
        envelope(Json{{"oldSha", changed["oldSha"]}, {"newSha", changed["newSha"]}, {"path", "change.st"}})}},
      programmer_token_);
  ASSERT_EQ(sem.status, 200) << sem.body.dump();
  // The first call had oldSha sent as an annotated absent value and is described as a new file;
  // the second compares both sides of the output assignment.
  EXPECT_EQ(data_of(sem.body[0])["changes"][0]["description"], "New file with 1 lines");
  EXPECT_EQ(data_of(sem.body[1])["changes"][0]["description"],
            "Output Q_Lamp logic changed from \"I_Button\" to \"I_Button AND I_Enable\"");
}

}  // namespace
}  // namespace devservice_test
