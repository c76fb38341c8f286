// Components and their locks: checkout and check-in.
#include "model/shared.hpp"

namespace devservice {

Json Model::list_components() {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  auto q = db_.prepare(
      "SELECT c.id FROM components c JOIN devices d ON d.id = c.device_id JOIN machines m ON m.id = d.machine_id "
      "ORDER BY m.rowid, d.rowid, c.rowid");
  while (q.step()) out.push_back(component_json(q.text(0), true));
  return out;
}

std::optional<std::string> Model::lock_holder(const std::string& component_id, bool& found) {
  auto q = db_.prepare("SELECT lock_user_id FROM components WHERE id = ?");
  q.bind(1, component_id);
  found = q.step();
  if (!found) return std::nullopt;
  return q.optional_text(0);
}

void Model::refuse_foreign_lock(const User& user, const std::optional<std::string>& holder, const std::string& wording) {
  if (!holder || *holder == user.id) return;
  Json who = user_ref(holder);
  raise(ErrorKind::Conflict,
        wording + (who.is_object() ? who["displayName"].get<std::string>() : std::string("another user")));
}

Json Model::checkout(const User& user, const std::string& component_id) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  bool found = false;
  auto holder = lock_holder(component_id, found);
  if (!found) raise(ErrorKind::NotFound, "Component not found");
  refuse_foreign_lock(user, holder, "Component is already checked out by ");
  db_.prepare("UPDATE components SET lock_user_id = ? WHERE id = ?").bind_all(user.id, component_id).run();
  tx.commit();
  return Json{{"componentId", component_id}, {"lockUser", Json{{"id", user.id}, {"displayName", user.display_name}}}};
}

Json Model::checkin(const User& user, const CheckinInput& in) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  bool found = false;
  auto holder = lock_holder(in.component_id, found);
  if (!found) raise(ErrorKind::NotFound, "Component not found");
  if (!holder) raise(ErrorKind::Forbidden, "Component is not checked out — check it out before checking in");
  refuse_foreign_lock(user, holder, "Component is checked out by ");
  std::string message = trim_ws(in.message);
  if (message.empty()) raise(ErrorKind::BadRequest, "Commit message is required");
  std::string machine = machine_of_component(in.component_id);
  if (in.cr_id.empty()) raise(ErrorKind::BadRequest, "A change request is required");
  if (!cr_active_for_machine(in.cr_id, machine))
    raise(ErrorKind::BadRequest, "Change request is not active for this machine");
  if (in.reviewer_id) {
    if (*in.reviewer_id == user.id) raise(ErrorKind::BadRequest, "Reviewer cannot be the author");
    auto q = db_.prepare("SELECT 1 FROM users WHERE id = ?");
    q.bind(1, *in.reviewer_id);
    if (!q.step()) raise(ErrorKind::BadRequest, "Unknown reviewer");
  }
  if (in.files.empty()) raise(ErrorKind::BadRequest, "No files to check in");

  std::string tree = store_tree(store_files(in.files));
  CommitSpec spec;
  spec.component_id = in.component_id;
  spec.kind = "manual";
  spec.author_id = user.id;
  spec.reviewer_id = in.reviewer_id;
  spec.message = message;
  spec.committed_at = now_ms();
  spec.cr_ids = {in.cr_id};
  spec.signatures = {{"author", spec.committed_at}};
  auto [id, version] = create_commit(spec, tree);
  db_.prepare("UPDATE components SET lock_user_id = NULL WHERE id = ?").bind(1, in.component_id).run();
  tx.commit();
  return Json{{"versionNo", version}, {"commitId", id}, {"treeSha", tree}};
}

}  // namespace devservice
