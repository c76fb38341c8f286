// The files the shell keeps for the user, and the folders it makes for them,
// are the user's alone, under the usual umask too.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "service_harness.hpp"
#include "services/http_cookie_jar.hpp"
#include "services/http_share.hpp"
#include "services/store_file.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write_store(const fs::path& folder) {
  ASSERT_TRUE(write_store_file((folder / "auth.json").string(), {{"k", 1}}).ok());
}

// Opens the jar in `folder`, lets a cookie in and saves: the jar's file is
// then written by libcurl.
void write_jar(const fs::path& folder) {
  ClientShare share;
  ASSERT_TRUE(share.open().ok());
  CookieJar jar;
  ASSERT_TRUE(jar.open(folder.string(), share).ok());
  CurlEasy e = make_curl_easy();
  curl_easy_setopt(e.get(), CURLOPT_SHARE, share.get());
  curl_easy_setopt(e.get(), CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(e.get(), CURLOPT_COOKIELIST, "Set-Cookie: sid=abc123; domain=localhost; path=/");
  e.reset();
  jar.save();
}

class PrivateFiles : public ::testing::Test {
 protected:
  testing::TempDir home;
  mode_t old_umask = 0;
  void SetUp() override { old_umask = ::umask(022); }
  void TearDown() override { ::umask(old_umask); }
};

TEST_F(PrivateFiles, StoreFilesAndTheCookieJarAreReadableByTheUserAlone) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> write;
    const char* file;
    bool existing;  // a file (and its folder) from before, readable by all
  };
  const Row rows[] = {
      {"store file, new", write_store, "auth.json", false},
      {"store file, rewritten", write_store, "auth.json", true},
      {"cookie jar, new", write_jar, ".cookies", false},
      {"cookie jar, rewritten", write_jar, ".cookies", true},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path parent = home.path / std::to_string(n++);
    const fs::path folder = parent / "a" / "com.harbourfox.desktop";
    if (row.existing) {
      fs::create_directories(folder);
      std::ofstream(folder / row.file) << (row.file == std::string(".cookies") ? "" : "{}");
      fs::permissions(folder / row.file, fs::perms(0644));
    }
    row.write(folder);
    EXPECT_EQ(mode_of(folder / row.file), 0600);
    if (row.existing) {
      EXPECT_EQ(mode_of(folder), 0755);  // a folder of the user's is left as it was
    } else {
      EXPECT_EQ(mode_of(folder), 0700);
      EXPECT_EQ(mode_of(parent / "a"), 0700);  // every folder made on the way
    }
  }
  // The jar's cookie did reach the file.
  std::ifstream jar(home.path / "3/a/com.harbourfox.desktop/.cookies");
  std::string text((std::istreambuf_iterator<char>(jar)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("abc123"), std::string::npos);
}

}  // namespace
}  // namespace shell
