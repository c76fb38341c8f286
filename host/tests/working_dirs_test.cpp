// The working directories the open action opens: exactly the paths the web
// document builds, nothing beside or below them.
#include <gtest/gtest.h>

#include "lib/working_dirs.hpp"

namespace {

TEST(WorkingDirectories, AreExactlyTheComponentFoldersBelowWorking) {
  const std::string data = "/home/u/.local/share/com.harbourfox.desktop";
  const std::string id = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  const shell::Folders folders{"/home/u", data, "/home/u/.cache/com.harbourfox.desktop"};
  struct Case {
    std::string target;
    bool allowed;
  } cases[] = {
      {data + "/working/Main_PLC__1-" + id, true},
      {data + "/working/-" + id, true},
      {data + "/working/Main_PLC__1-" + id + "/program.st", false},
      {data + "/working/../../x-" + id, false},
      {data + "/working/a b-" + id, false},
      {data + "/working/x-" + id.substr(1), false},
      {data + "/working/x-" + id + "0", false},
      {data + "/working/x-" + id.substr(0, 35) + "g", false},
      {data + "/working/x-" + id.substr(0, 8) + "_" + id.substr(9), false},
      {data + "/working/x-0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D", true},
      // The name may itself end in something like an id.
      {data + "/working/x-" + id + "-" + id, true},
      {data + "/working/x." + id, false},
      {data + "/working/" + id, false},
      {data + "/working", false},
      {"/tmp/working/x-" + id, false},
      {"https://service.harbourfox.example/help", false},  // addresses are the shell's own rule
  };
  for (const auto& c : cases)
    EXPECT_EQ(harbourfox_desktop_lib::is_working_directory(c.target, folders), c.allowed) << c.target;
  // A trailing separator on the folder changes nothing.
  const shell::Folders slashed{"/home/u", data + "/", ""};
  EXPECT_TRUE(harbourfox_desktop_lib::is_working_directory(data + "/working/x-" + id, slashed));
}

}  // namespace
