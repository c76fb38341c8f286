#pragma once
// Accounts: creation, look-up and sign-in. Owns the users table.
#include <optional>
#include <string>
#include <vector>

#include "database.hpp"
#include "model/types.hpp"
#include "typed_json.hpp"

namespace devservice {

class UserStore {
 public:
  explicit UserStore(Database& db) : db_(db) {}

  // Creates the accounts that are missing, with the given password.
  void ensure_accounts(const std::vector<DemoAccount>& accounts, const std::string& password);
  std::optional<User> authenticate(const std::string& email, const std::string& password);
  std::optional<User> user_by_id(const std::string& id);
  Json list_reviewers(const std::optional<std::string>& exclude_user_id);

  // Under the caller's Access:
  std::string insert(Access& db, const std::string& email, const std::string& display_name,
                     const std::vector<std::string>& roles, const std::string& password);
  std::optional<std::string> id_by_email(Access& db, const std::string& email);
  bool exists(Access& db, const std::string& id);

 private:
  Database& db_;
};

}  // namespace devservice
