#pragma once
// The service's records and rules: users, catalogue, versions, locks, drift.
// Every public operation runs under one lock and every write in one transaction.
// Defined in model/, one file per domain.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database.hpp"
#include "service_error.hpp"
#include "typed_json.hpp"

namespace devservice {

struct User {
  std::string id;
  std::string email;
  std::string display_name;
  std::vector<std::string> roles;
};

struct FileInput {
  std::string path;
  std::string content;
};

// The most files one version may hold; beyond it: PAYLOAD_TOO_LARGE "Too many files".
constexpr std::size_t kMaxFiles = 10000;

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

struct DemoAccount {
  std::string email;
  std::string display_name;
  std::vector<std::string> roles;
};

class Model {
 public:
  explicit Model(Database& db);

  // Creates tables, the demo accounts (when missing) with the given password.
  void initialize(const std::vector<DemoAccount>& accounts, const std::string& demo_password);
  // The token signing secret: the given one, else the stored one, else a new one stored now.
  std::string signing_secret(const std::optional<std::string>& given);

  std::optional<User> authenticate(const std::string& email, const std::string& password);
  std::optional<User> user_by_id(const std::string& id);

  Json list_plants();
  Json list_machines();
  Json get_machine(const std::string& id);
  Json list_reviewers(const std::optional<std::string>& exclude_user_id);
  Json create_import_target(const std::string& machine_name, const std::string& device_kind);
  // Seeds the demonstration catalogue unless it is there already; answers what it did.
  Json import_demo_data();
  bool catalogue_empty();

  Json list_components();
  Json checkout(const User& user, const std::string& component_id);
  Json checkin(const User& user, const CheckinInput& input);

  Json list_change_requests(const std::string& machine_id, bool active_only);

  Json list_commits(const std::string& machine_id, int limit, const std::optional<std::string>& kind);
  Json get_commit(const std::string& id);
  Json acknowledge_drift(const User& user, const std::string& commit_id, const std::string& reason);
  Json restore(const User& user, const std::string& commit_id, const std::string& cr_id);
  Json compare(const std::string& from_id, const std::string& to_id);
  Json blob_content(const std::string& sha);
  Json semantic_diff(const std::optional<std::string>& old_sha, const std::optional<std::string>& new_sha,
                     const std::string& path);

  Json upload(const User& user, const UploadInput& input);

  // Used by the demonstration data; the caller holds the lock and a transaction.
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

 private:
  Json devices_of(const std::string& machine_id);
  Json device_json(const std::string& device_id, bool with_machine);
  Json component_json(const std::string& component_id, bool with_device);
  Json user_ref(const std::optional<std::string>& user_id);
  Json commit_ref(const std::optional<std::string>& commit_id);
  Json change_request_json(const std::string& cr_id);
  // A commit from a row of the history's columns; the full form adds the component's device,
  // its head and lock, and the parent.
  Json commit_json(const Statement& row, bool full);

  std::string store_blob(const std::string& content);
  std::string store_tree(const std::map<std::string, std::string>& path_to_blob);
  std::map<std::string, std::string> tree_entries(const std::string& tree_sha);
  std::map<std::string, std::string> store_files(const std::vector<FileInput>& files);
  std::pair<std::string, std::int64_t> create_commit(const CommitSpec& spec, const std::string& tree_sha);
  std::pair<std::string, std::int64_t> add_commit(const CommitSpec& spec);
  std::optional<std::string> head_of(const std::string& component_id);
  std::string machine_of_component(const std::string& component_id);
  bool cr_active_for_machine(const std::string& cr_id, const std::string& machine_id);
  // The lock's holder, if any; `found` tells whether the component exists.
  std::optional<std::string> lock_holder(const std::string& component_id, bool& found);
  // CONFLICT naming the holder, `wording` first, when someone other than `user` holds the lock.
  void refuse_foreign_lock(const User& user, const std::optional<std::string>& holder, const std::string& wording);
  std::string ensure_component(const std::string& device_id);
  std::string insert_plant(const std::string& code, const std::string& name, const std::string& country);
  std::string insert_line(const std::string& plant_id, const std::string& code, const std::string& name);
  std::string insert_cell(const std::string& line_id, const std::string& name);
  std::string insert_machine(const std::string& cell_id, const std::string& code, const std::string& name,
                             const std::string& status);
  std::string insert_device(const std::string& machine_id, const std::string& kind,
                            const std::optional<std::string>& vendor, const std::optional<std::string>& model,
                            const std::optional<std::string>& ip);
  std::string insert_component(const std::string& device_id, const std::string& name, const std::string& kind);
  std::string insert_change_request(const std::string& machine_id, const std::optional<std::string>& external_id,
                                    const std::string& title, const std::string& status);
  std::string insert_user(const std::string& email, const std::string& display_name,
                          const std::vector<std::string>& roles, const std::string& password);
  std::optional<std::string> user_id_by_email(const std::string& email);
  void seed_demo();

  Database& db_;
  std::mutex mutex_;
};

std::int64_t now_ms();

}  // namespace devservice
