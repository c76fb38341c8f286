#pragma once
// Thin RAII layer over SQLite. Failures throw DatabaseError; callers turn them into
// answers at the service boundary.
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace devservice {

struct DatabaseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Null {};

class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, Null);
  Statement& bind(int index, const std::optional<std::string>& text);
  Statement& bind_blob(int index, std::string_view bytes);

  template <typename... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // True while a row is available.
  bool step();
  void run() { step(); }

  std::string text(int column) const;
  std::optional<std::string> optional_text(int column) const;
  std::string blob(int column) const;
  std::int64_t integer(int column) const;
  bool is_null(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

class Access;

// One SQLite connection. It carries one transaction at a time, so SQL runs only through an
// Access, which holds the connection for one caller at a time.
class Database {
 public:
  explicit Database(const std::string& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Waits for the connection and holds it while the Access lives. A thread that holds it
  // already gets a logic_error instead of waiting for itself.
  Access access();

 private:
  friend class Access;
  sqlite3* db_ = nullptr;
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
};

// The connection, held by one caller.
class Access {
 public:
  explicit Access(Database& db);
  ~Access();
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;

  void exec(std::string_view sql);
  Statement prepare(std::string_view sql) { return Statement(db_.db_, sql); }
  std::int64_t changes() const { return sqlite3_changes(db_.db_); }

 private:
  Database& db_;
  std::unique_lock<std::mutex> lock_;
};

inline Access Database::access() { return Access(*this); }

// Rolls back unless committed, so no failure leaves half-written records.
class Transaction {
 public:
  explicit Transaction(Access& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) {
      try {
        db_.exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    db_.exec("COMMIT");
    done_ = true;
  }

 private:
  Access& db_;
  bool done_ = false;
};

}  // namespace devservice
