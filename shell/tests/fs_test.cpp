// The file-system and dialog services against a real folder tree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "attack_corpus.hpp"
#include "core/path_scope.hpp"
#include "service_harness.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh fs service with its own temporary home folder, which SetUp fills with a
  // project tree.
  testing::ServiceRig rig{make_fs_service()};
  // Admits every path by glob. Every "forbidden path" refusal in these tests therefore comes from
  // the service's own rules on hidden places and links, not from this allow list.
  Scope files{{Json{{"path", "$APPDATA/**"}}, Json{{"path", "$HOME/**"}}, Json{{"path", "**"}}}, {}};
  std::string project;

  // Builds five entries under the project: src, .git, main.st, .env and link.st. A sixth file's
  // name carries an escaped byte, and the listing test expects it to be left out.
  void SetUp() override {
    ASSERT_TRUE(rig.setup().ok());
    project = rig.home.str() + "/project";
    fs::create_directories(project + "/src");
    fs::create_directories(project + "/.git");
    std::ofstream(project + "/main.st") << "PROGRAM main";
    std::ofstream(project + "/.env") << "secret";
    std::ofstream(project + "/.git/config") << "[core]";
    // link.st points at main.st. The listing reports it as a link rather than a file, while
    // read_file follows it to main.st's bytes.
    fs::create_symlink(project + "/main.st", project + "/link.st");
    std::ofstream(project +
                  "/bad\xff"
                  "name")
        << "x";
  }

  // Sends `plugin:fs|<command>` with only the global fs scope set. The command scope stays null,
  // as the bridge gives fs commands.
  testing::Answer run(const char* command, Json args) {
    return rig.invoke(testing::call(std::string("plugin:fs|") + command, std::move(args)), Scopes{nullptr, &files});
  }
  // write_text_file takes the text as the raw body and the path in a header, percent-encoded as
  // the first write in the round-trip test shows. The options header is set only when non-empty,
  // so a call with "" tests its absence.
  testing::Answer write(const std::string& path_header, const std::string& options, const std::string& text) {
    Invocation c = testing::call("plugin:fs|write_text_file");
    c.body.assign(text.begin(), text.end());
    c.headers["path"] = path_header;
    if (!options.empty()) c.headers["options"] = options;
    return rig.invoke(c, Scopes{nullptr, &files});
  }
};

TEST_F(FsTest, WorkingDirectoryRoundTripBelowTheAppDataFolder) {
  // These options pick a base folder for the relative paths. The check that reads the file back
  // from rig.ctx.folders.app_data shows where they land.
  const Json base = {{"baseDir", 14}};
  const std::string dir = "working/Main_PLC__1-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  ASSERT_TRUE(run("mkdir", {{"path", dir}, {"options", {{"baseDir", 14}, {"recursive", true}}}}).ok);
  // A recursive mkdir of a folder that already exists still succeeds.
  ASSERT_TRUE(run("mkdir", {{"path", dir}, {"options", {{"baseDir", 14}, {"recursive", true}}}}).ok);  // exists: fine
  // Each %2F in the header decodes to '/', so this names the same file as `dir + "/program.st"`.
  // The second write then proves the two spellings meet.
  auto w = write("working%2FMain_PLC__1-0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d%2Fprogram.st", R"({"baseDir":14})",
                 "PROGRAM é");
  ASSERT_TRUE(w.ok) << w.failure;
  // Writing shorter text over the file leaves exactly "PROGRAM x". That shows the file is
  // truncated, not appended to or overwritten in place.
  ASSERT_TRUE(write(dir + "/program.st", R"({"baseDir":14})", "PROGRAM x").ok);  // replaced, not appended
  std::ifstream in(rig.ctx.folders.app_data + "/" + dir + "/program.st");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "PROGRAM x");
  auto read = run("read_text_file", {{"path", dir + "/program.st"}, {"options", base}});
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(std::string(read.bytes().begin(), read.bytes().end()), "PROGRAM x");
  auto listed = run("read_dir", {{"path", dir}, {"options", base}});
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.json(),
            Json::array({{{"name", "program.st"}, {"isDirectory", false}, {"isFile", true}, {"isSymlink", false}}}));
  // Listing a folder that does not exist under the base folder fails.
  EXPECT_FALSE(run("read_dir", {{"path", "working/none"}, {"options", base}}).ok);
}

TEST_F(FsTest, ListsEntriesWithoutFollowingLinksAndLeavesOutNamesThatAreNoText) {
  // An absolute path needs no base folder, because the global scope admits it as it stands.
  auto listed = run("read_dir", {{"path", project}});
  ASSERT_TRUE(listed.ok) << listed.failure;
  std::map<std::string, Json> by_name;
  for (const auto& e : listed.json()) by_name[e["name"]] = e;
  // Only five names arrive. The entry whose name is not valid text is dropped rather than failing
  // the whole listing.
  EXPECT_EQ(by_name.size(), 5u);  // main.st, link.st, src, .env, .git; not the bad name
  EXPECT_EQ(by_name["link.st"]["isSymlink"], true);
  EXPECT_EQ(by_name["link.st"]["isFile"], false);
  EXPECT_EQ(by_name["src"]["isDirectory"], true);
  EXPECT_EQ(by_name["main.st"]["isFile"], true);
  // Unlike read_dir, read_file follows the link and returns main.st's content.
  auto bytes = run("read_file", {{"path", project + "/link.st"}});
  ASSERT_TRUE(bytes.ok);
  EXPECT_EQ(std::string(bytes.bytes().begin(), bytes.bytes().end()), "PROGRAM main");
}

TEST_F(FsTest, HiddenPathsAreRefusedAndNothingIsWrittenThere) {
  struct Case {
    const char* command;
    Json args;
    std::string path;
  } cases[] = {
      {"read_file", {{"path", project + "/.env"}}, project + "/.env"},
      {"read_text_file", {{"path", project + "/.env"}}, project + "/.env"},
      {"read_dir", {{"path", project + "/.git"}}, project + "/.git"},
      {"exists", {{"path", project + "/.git/config"}}, project + "/.git/config"},
      {"mkdir", {{"path", project + "/.git/hooks"}}, project + "/.git/hooks"},
      {"read_file", {{"path", project + "/src/../.env"}}, project + "/src/../.env"},
  };
  // The failure text repeats the path exactly as the caller gave it. The `src/../.env` case is
  // reported unnormalised.
  for (const auto& c : cases) {
    auto a = run(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.failure, "forbidden path: " + c.path);
  }
  // A write into .git is refused too. The two checks after it show that neither this write nor the
  // earlier mkdir case left anything on disk.
  auto w = write(project + "/.git/hook", "", "x");
  EXPECT_EQ(w.failure, "forbidden path: " + project + "/.git/hook");
  EXPECT_FALSE(fs::exists(project + "/.git/hook"));
  EXPECT_FALSE(fs::exists(project + "/.git/hooks"));
}

// Each link is judged by the place it leads to, even when that place does not exist yet.
TEST_F(FsTest, WritesAndNewFoldersGoWhereALinkLeadsOnlyWhenThatPlaceIsAdmitted) {
  const std::string ssh = rig.home.str() + "/.ssh";
  fs::create_directories(ssh);
  // The link sits in the admitted project, but it dangles into .ssh. A write through it would
  // create authorized_keys there, so the write must be refused before anything is created.
  fs::create_symlink(ssh + "/authorized_keys", project + "/dangling");
  fs::create_symlink(rig.home.str() + "/.hooks", project + "/hooks");
  // env.st looks like an ordinary project file but leads to the hidden .env. The append through it
  // is refused, and the check below shows .env still holds "secret".
  fs::create_symlink(project + "/.env", project + "/env.st");
  // made.st and new point at places under src that do not exist yet. They are the admitted
  // counterparts to the links above.
  fs::create_symlink(project + "/src/made.st", project + "/made.st");
  fs::create_symlink(project + "/src/new", project + "/new");

  EXPECT_EQ(write(project + "/dangling", "", "ssh-ed25519 AAAA").failure, "forbidden path: " + project + "/dangling");
  EXPECT_FALSE(fs::exists(ssh + "/authorized_keys"));
  EXPECT_EQ(write(project + "/env.st", R"({"append":true})", "x").failure, "forbidden path: " + project + "/env.st");
  EXPECT_EQ(run("mkdir", {{"path", project + "/hooks"}}).failure, "forbidden path: " + project + "/hooks");
  // A recursive mkdir through the hooks link fails as well. The next check shows it did not create
  // .hooks in the home folder on its way down.
  EXPECT_FALSE(run("mkdir", {{"path", project + "/hooks/pre-commit"}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_FALSE(fs::exists(rig.home.str() + "/.hooks"));
  std::ifstream env(project + "/.env");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(env), {}), "secret");

  // A link that leads to an admitted place is judged by that place.
  ASSERT_TRUE(write(project + "/made.st", "", "PROGRAM made").ok);
  EXPECT_TRUE(fs::is_regular_file(project + "/src/made.st"));
  // The recursive mkdir follows `new` and creates a/b below src/new, not below project/new.
  ASSERT_TRUE(run("mkdir", {{"path", project + "/new/a/b"}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(project + "/src/new/a/b"));
}

// Judged by what is opened: no command reaches a hidden place through a spent
// link budget, a /proc link naming another process's folder or open file, or
// links that never end.
TEST_F(FsTest, TheAttackCorpusIsRefusedByEveryCommand) {
  // The corpus plants its links and files under the test home. holder.ok() must be checked before
  // any path is tried.
  testing::AttackCorpus corpus(rig.home.str());
  ASSERT_TRUE(corpus.holder.ok());
  std::size_t admitted = 0, tried = 0;
  // Counts every try. Only a failure that starts with "forbidden path: " counts as refused. A
  // success, or a failure for any other reason such as "not found", counts as admitted and fails
  // the test with the path named.
  auto judge = [&](const testing::Answer& a, const std::string& what) {
    ++tried;
    // rfind with position 0 can only match at the start, so this is a prefix test.
    if (a.failure.rfind("forbidden path: ", 0) == 0) return;
    ++admitted;
    ADD_FAILURE() << "admitted: " << what << (a.ok ? " (answered)" : " -> " + a.failure);
  };
  for (const auto& path : corpus.files)
    for (const char* command : {"read_file", "read_text_file", "exists"})
      judge(run(command, {{"path", path}}), std::string(command) + " " + path);
  for (const auto& path : corpus.folders) judge(run("read_dir", {{"path", path}}), "read_dir " + path);
  // Each path meant for creation is tried both as a file write and as a recursive mkdir, because
  // the two commands create along different routes.
  for (const auto& path : corpus.creates) {
    judge(write(path, "", "[Desktop Entry]"), "write_text_file " + path);
    judge(run("mkdir", {{"path", path}, {"options", {{"recursive", true}}}}), "mkdir " + path);
  }
  // Prints the tally so a run's log shows how many of the tries got through.
  std::cout << "fs commands: admitted " << admitted << " of " << tried << " attacks\n";
  EXPECT_EQ(admitted, 0u);
  // Even with every command refused, these planted targets must not exist. A refusal that came
  // after a side effect would still fail here.
  for (const char* planted : {"/.config/autostart/x.desktop", "/.config/x", "/.ssh/planted"})
    EXPECT_FALSE(fs::exists(rig.home.str() + planted)) << planted;
}

// Ordinary links still lead where they point: a chain as long as the
// budget, /proc's own links to the calling process, a relative link.
TEST_F(FsTest, LinksWithinTheBudgetAndOrdinaryProcLinksStillResolve) {
  // Builds a chain in which chain0 points at src and each later link points at the one before.
  // With a budget of N, resolving chain(N-1) takes exactly N hops, and chain-over below takes N+1.
  std::string last = project + "/src";
  for (int i = 0; i < kMaxLinks; ++i) {
    const std::string link = project + "/chain" + std::to_string(i);
    fs::create_symlink(last, link);
    last = link;
  }
  std::ofstream(project + "/src/in.st") << "IN";
  auto read = run("read_file", {{"path", last + "/in.st"}});
  ASSERT_TRUE(read.ok) << read.failure;
  EXPECT_EQ(std::string(read.bytes().begin(), read.bytes().end()), "IN");
  fs::create_symlink(last, project + "/chain-over");
  // One hop over the budget is refused as forbidden, the same as a hidden place, rather than
  // failing with a loop error.
  EXPECT_EQ(run("read_file", {{"path", project + "/chain-over/in.st"}}).failure,
            "forbidden path: " + project + "/chain-over/in.st");
  // /proc/self links to the calling process itself, so it is admitted.
  EXPECT_TRUE(run("read_file", {{"path", "/proc/self/status"}}).ok);
  // A relative target resolves from the link's own folder (project), reaching src/in.st.
  fs::create_symlink("src/in.st", project + "/relative.st");
  EXPECT_TRUE(run("read_file", {{"path", project + "/relative.st"}}).ok);
  // A folder made through an admitted link is made where the link leads.
  ASSERT_TRUE(run("mkdir", {{"path", last + "/made/deep"}, {"options", {{"recursive", true}}}}).ok);
  EXPECT_TRUE(fs::is_directory(project + "/src/made/deep"));
  // Without recursive, mkdir on an existing folder fails and reports the system's error text.
  EXPECT_EQ(run("mkdir", {{"path", project + "/src/made"}}).failure,
            "failed to create directory " + project + "/src/made: File exists");
  // A path that continues below a regular file answers false rather than failing.
  EXPECT_EQ(run("exists", {{"path", project + "/main.st/x"}}).json(), false);
}

TEST_F(FsTest, MalformedCallsFailClearly) {
  EXPECT_NE(run("read_file", Json::object()).failure.find("missing `path`"), std::string::npos);
  EXPECT_NE(run("read_file", {{"path", 7}}).failure.find("must be a string"), std::string::npos);
  // A relative path with no base folder is refused.
  EXPECT_FALSE(run("read_dir", {{"path", "relative"}}).ok);
  // An unknown baseDir is refused, and so are options that are not an object.
  EXPECT_FALSE(run("read_dir", {{"path", "x"}, {"options", {{"baseDir", 999}}}}).ok);
  EXPECT_FALSE(run("read_dir", {{"path", "x"}, {"options", "nope"}}).ok);
  // read_file on a folder fails.
  EXPECT_FALSE(run("read_file", {{"path", project + "/src"}}).ok);
  // A pipe in a project folder has no writer: reading it is refused rather than waited on forever.
  ASSERT_EQ(::mkfifo((project + "/pipe").c_str(), 0600), 0);
  for (const char* command : {"read_file", "read_text_file"})
    EXPECT_EQ(run(command, {{"path", project + "/pipe"}}).failure,
              "failed to read file at path: " + project + "/pipe: Invalid argument");
  // "%zz" is not valid percent-encoding, so the header cannot be decoded.
  EXPECT_FALSE(write("%zz", "", "x").ok);
  EXPECT_FALSE(write(project + "/a.st", "{broken", "x").ok);
  // A write with no path header at all fails too.
  Invocation no_header = testing::call("plugin:fs|write_text_file");
  EXPECT_FALSE(rig.invoke(no_header, Scopes{nullptr, &files}).ok);
  // remove is not implemented by the fs service, so the answer is "not found" rather than a
  // refusal by scope.
  EXPECT_EQ(run("remove", {{"path", project}}).failure, "Command plugin:fs|remove not found");
}

TEST_F(FsTest, TheChosenFolderIsAdmittedWithItsDirectEntriesForTheRestOfTheRun) {
  // The dialog rig is built from rig. The folder it hands out then shows up in rig's fs answers
  // below.
  testing::ServiceRig dialog{make_dialog_service(), rig};
  ASSERT_TRUE(dialog.setup().ok());
  // .git is a hidden folder that is refused until the dialog returns it, as the check right after
  // shows.
  dialog.platform.next_folder = project + "/.git";
  EXPECT_FALSE(run("read_dir", {{"path", project + "/.git"}}).ok);
  auto chosen = dialog.invoke(
      testing::call("plugin:dialog|open", {{"options", {{"directory", true}, {"title", "Select Project Folder"}}}}));
  ASSERT_TRUE(chosen.ok);
  EXPECT_EQ(chosen.json(), project + "/.git");
  // After it was chosen, the folder itself and a file directly in it are admitted.
  EXPECT_TRUE(run("read_dir", {{"path", project + "/.git"}}).ok);
  EXPECT_TRUE(run("read_file", {{"path", project + "/.git/config"}}).ok);
  // A recursive mkdir two levels down inside the chosen folder is still refused.
  EXPECT_FALSE(run("mkdir", {{"path", project + "/.git/a/b"}, {"options", {{"recursive", true}}}}).ok);

  // With no folder queued, the dialog answers null. A non-directory open fails in this setup.
  dialog.platform.next_folder.reset();
  EXPECT_EQ(dialog.invoke(testing::call("plugin:dialog|open", {{"options", {{"directory", true}}}})).json(), nullptr);
  EXPECT_FALSE(dialog.invoke(testing::call("plugin:dialog|open", {{"options", {{"directory", false}}}})).ok);
}

}  // namespace
}  // namespace shell
