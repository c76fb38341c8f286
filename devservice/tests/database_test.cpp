// The connection's one lock: a second Access on the same thread fails instead of waiting for
// itself, and a transaction left uncommitted leaves nothing behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "database.hpp"

namespace {

namespace fs = std::filesystem;

TEST(DevserviceDatabase, OneAccessPerThreadAndUncommittedWritesRollBack) {
  auto dir = fs::temp_directory_path() / ("devservice-db-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    devservice::Database database((dir / "db.sqlite3").string());
    {
      devservice::Access db = database.access();
      db.exec("CREATE TABLE t (v TEXT)");
      EXPECT_THROW(database.access(), std::logic_error);
      devservice::Transaction tx(db);
      db.prepare("INSERT INTO t (v) VALUES ('lost')").run();
    }
    devservice::Access db = database.access();  // free again once the first is gone
    auto q = db.prepare("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.integer(0), 0);
  }
  fs::remove_all(dir);
}

}  // namespace
