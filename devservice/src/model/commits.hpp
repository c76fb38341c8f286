#pragma once
// Versions of components: history, drift, comparison, and the writing of new versions
// (check-in, restore, the agent's upload). Owns the commits, tags, signatures and the links
// of commits to change requests.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database.hpp"
#include "model/catalogue.hpp"
#include "model/components.hpp"
#include "model/objects.hpp"
#include "model/types.hpp"
#include "model/users.hpp"
#include "typed_json.hpp"

namespace devservice {

struct CheckinInput {
  std::string component_id;
  std::string message;
  std::string cr_id;
  std::optional<std::string> reviewer_id;
  std::vector<FileInput> files;
};

struct UploadInput {
  std::string device_id;
  std::string message;
  std::string kind;
  std::vector<FileInput> files;
};

// A new version as the demonstration data writes it.
struct CommitSpec {
  std::string component_id;
  std::string kind;
  std::string author_id;
  std::optional<std::string> reviewer_id;
  std::string message;
  std::map<std::string, std::string> files;  // path → content
  std::int64_t committed_at = 0;
  std::vector<std::string> cr_ids;
  std::vector<std::string> tags;
  std::vector<std::pair<std::string, std::int64_t>> signatures;  // role, time
};

class CommitStore {
 public:
  CommitStore(Database& db, UserStore& users, CatalogueStore& catalogue, ObjectStore& objects,
              ComponentStore& components)
      : db_(db), users_(users), catalogue_(catalogue), objects_(objects), components_(components) {}

  Json list_commits(const std::string& machine_id, int limit, const std::optional<std::string>& kind);
  Json get_commit(const std::string& id);
  Json acknowledge_drift(const User& user, const std::string& commit_id, const std::string& reason);
  Json compare(const std::string& from_id, const std::string& to_id);

  // Each writes its version, and whatever it changes besides, in one transaction.
  Json checkin(const User& user, const CheckinInput& input);
  Json restore(const User& user, const std::string& commit_id, const std::string& cr_id);
  Json upload(const User& user, const UploadInput& input);

  // Under the caller's Access and transaction: the version as the head of its component.
  std::pair<std::string, std::int64_t> add_commit(Access& db, const CommitSpec& spec);

 private:
  std::pair<std::string, std::int64_t> create_commit(Access& db, const CommitSpec& spec, const std::string& tree_sha);
  // The active change request of the component's machine the version is made under;
  // BAD_REQUEST otherwise.
  void require_active_cr(Access& db, const std::string& cr_id, const std::string& component_id);
  std::string tree_of(Access& db, const std::string& commit_id);

  Database& db_;
  UserStore& users_;
  CatalogueStore& catalogue_;
  ObjectStore& objects_;
  ComponentStore& components_;
};

}  // namespace devservice
