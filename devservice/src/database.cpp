#include "database.hpp"

namespace devservice {

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
    throw DatabaseError(std::string("prepare failed: ") + sqlite3_errmsg(db) + " in " + std::string(sql));
  }
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

static void check_bind(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw DatabaseError(std::string("bind failed: ") + sqlite3_errmsg(db));
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string can be bound and dropped
  // before step.
  check_bind(db_, sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  check_bind(db_, sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, Null) {
  check_bind(db_, sqlite3_bind_null(stmt_, index));
  return *this;
}

Statement& Statement::bind(int index, const std::optional<std::string>& text) {
  return text ? bind(index, std::string_view(*text)) : bind(index, Null{});
}

Statement& Statement::bind_blob(int index, std::string_view bytes) {
  check_bind(db_, sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DatabaseError(std::string("step failed: ") + sqlite3_errmsg(db_));
}

std::string Statement::text(int column) const {
  const unsigned char* p = sqlite3_column_text(stmt_, column);
  // A NULL column reads as an empty string; optional_text tells the two apart.
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string> Statement::optional_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::string Statement::blob(int column) const {
  const void* p = sqlite3_column_blob(stmt_, column);
  // A zero-length blob also gives a null pointer; it reads as empty, like NULL.
  if (!p) return {};
  return std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

Database::Database(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // The handle can be set even when opening fails, and it must still be closed. It stays null
    // only when SQLite could not allocate it.
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw DatabaseError("cannot open database " + path + ": " + msg);
  }
  // Waits up to 5000 ms on another connection's lock before a statement fails as busy.
  sqlite3_busy_timeout(db_, 5000);
  Access db(*this);
  // Foreign key enforcement is per connection and off by default in SQLite, so it is turned on at
  // every open.
  db.exec("PRAGMA foreign_keys = ON");
  db.exec("PRAGMA journal_mode = WAL");
}

Database::~Database() { sqlite3_close(db_); }

Access::Access(Database& db) : db_(db) {
  // Checked before locking, because std::mutex is not recursive and a second lock from the same
  // thread would never return.
  if (db.holder_.load() == std::this_thread::get_id())
    throw std::logic_error("the database is held already by this thread");
  lock_ = std::unique_lock(db.mutex_);
  db.holder_.store(std::this_thread::get_id());
}

// Runs while lock_ is still held, since members are destroyed after this body.
Access::~Access() { db_.holder_.store(std::thread::id{}); }

void Access::exec(std::string_view sql) {
  char* err = nullptr;
  // Copied to get the terminating NUL that sqlite3_exec needs. A text of several statements runs
  // them all, as the schema does.
  std::string s(sql);
  if (sqlite3_exec(db_.db_, s.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw DatabaseError("exec failed: " + msg);
  }
}

}  // namespace devservice
