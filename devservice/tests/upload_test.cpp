// The agent upload: paths, kinds, refusals and the file count limit.
#include "service_fixture.hpp"

namespace devservice_test {
namespace {

TEST_F(DevServiceTest, UploadKeepsNestedPathsAndRefusesBadRequests) {
  auto t = new_target("Upload rig", {{"a/b/c.st", "X := 1;\n"}, {"top.st", "Y := 2;\n"}});
  // The file set given to new_target becomes version 1 of kind baseline. Comparing that commit
  // with itself lists no files.
  Json c = q1("commit.get", Json{{"id", t.baseline_commit}}, programmer_token_);
  EXPECT_EQ(c["kind"], "baseline");
  EXPECT_EQ(c["versionNo"], 1);
  Json cmp = q1("commit.compare", Json{{"fromId", t.baseline_commit}, {"toId", t.baseline_commit}}, programmer_token_);
  EXPECT_TRUE(cmp["files"].empty());

  // Quotes in part file names travel as %22 and are restored.
  auto second =
      upload(t.device_id, "baseline",
             {{"a/b/c.st", "X := 3;\n"}, {"top.st", "Y := 2;\n"}, {"odd%22name.st", "Z := 1;\n"}}, programmer_token_);
  // fileCount counts all three uploaded files, including the unchanged top.st. The compare below
  // lists only the modified a/b/c.st and the new file.
  EXPECT_EQ(second.body["fileCount"], 3);
  EXPECT_EQ(second.body["versionNo"], 2);
  Json diff =
      q1("commit.compare", Json{{"fromId", t.baseline_commit}, {"toId", second.body["commitId"]}}, programmer_token_);
  ASSERT_EQ(diff["files"].size(), 2u);
  EXPECT_EQ(diff["files"][0]["path"], "a/b/c.st");
  EXPECT_EQ(diff["files"][0]["status"], "modified");
  // The %22 in the uploaded name is stored as a literal quote.
  EXPECT_EQ(diff["files"][1]["path"], "odd\"name.st");

  struct Case {
    std::string device, kind, token;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
    std::string error;
  };
  // Expected results: no token gives 401, an unknown device gives 404, an unknown kind or an empty
  // file list gives 400, an absolute path gives 400 with the path named, and a 5 MiB file gives
  // 413. Each error text must match exactly.
  const Case cases[] = {
      {t.device_id, "baseline", "", {{"x.st", "1"}}, 401, "Not signed in"},
      {"no-such-device", "baseline", programmer_token_, {{"x.st", "1"}}, 404, "Device not found"},
      {t.device_id, "teleport", programmer_token_, {{"x.st", "1"}}, 400, "Unknown upload kind: teleport"},
      {t.device_id, "baseline", programmer_token_, {}, 400, "No files uploaded"},
      {t.device_id, "baseline", programmer_token_, {{"/etc/passwd", "1"}}, 400, "Invalid file path: /etc/passwd"},
      {t.device_id,
       "baseline",
       programmer_token_,
       {{"big.bin", std::string(5 * 1024 * 1024, 'x')}},
       413,
       "Request body too large"},
  };
  for (const auto& k : cases) {
    auto a = upload(k.device, k.kind, k.files, k.token);
    EXPECT_EQ(a.status, k.status) << k.error;
    EXPECT_EQ(a.body.value("error", ""), k.error);
  }
}

TEST_F(DevServiceTest, UploadTakesUpToTenThousandFiles) {
  auto t = new_target("Many files rig", {{"seed.st", "X := 0;\n"}});
  // Names are f/0.st, f/1.st and so on, so every path is distinct and nested one level down.
  auto files = [](int count) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < count; ++i)
      out.push_back({"f/" + std::to_string(i) + ".st", "X := " + std::to_string(i) + ";\n"});
    return out;
  };
  struct Case {
    int count, status;
    std::string error;
  };
  // 10000 files is the largest accepted count and 10001 is refused with 413. On a 200 answer,
  // fileCount must equal the number of files sent.
  for (const Case& c : {Case{1021, 200, ""}, Case{10000, 200, ""}, Case{10001, 413, "Too many files"}}) {
    auto a = upload(t.device_id, "migration", files(c.count), programmer_token_);
    EXPECT_EQ(a.status, c.status) << c.count << " " << a.body.dump();
    if (c.status == 200) EXPECT_EQ(a.body["fileCount"], c.count);
    else EXPECT_EQ(a.body.value("error", ""), c.error);
  }
}

}  // namespace
}  // namespace devservice_test
