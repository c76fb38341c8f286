#pragma once
// The database's tables, and the service's own settings.
#include <optional>
#include <string>

#include "database.hpp"

namespace devservice {

// Creates the tables and indexes that are missing.
void create_schema(Access& db);

// Owns the settings table.
class SettingStore {
 public:
  explicit SettingStore(Database& db) : db_(db) {}

  // The token signing secret: the given one, else the stored one, else a new one stored now.
  std::string signing_secret(const std::optional<std::string>& given);

 private:
  Database& db_;
};

}  // namespace devservice
