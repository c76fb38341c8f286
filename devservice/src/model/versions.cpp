// New versions: the writing of commits, check-in, restore and the agent's upload.
#include <algorithm>

#include "crypto.hpp"
#include "model/commits.hpp"
#include "model/shared.hpp"

namespace devservice {

// Versions are numbered per component: the head's version_no plus one, or 1 when there is no head,
// so a head at v7 gives v8. The old head becomes the parent (null for a first version), and
// set_head then points at the new commit. Callers run this inside their transaction so the
// numbering and the head stay consistent. Each CR id, tag and signature adds one row.
std::pair<std::string, std::int64_t> CommitStore::create_commit(Access& db, const CommitSpec& spec,
                                                                const std::string& tree_sha) {
  auto head = components_.head_of(db, spec.component_id);
  std::int64_t version = 1;
  if (head) {
    auto q = db.prepare("SELECT version_no FROM commits WHERE id = ?");
    q.bind(1, *head);
    if (q.step()) version = q.integer(0) + 1;
  }
  std::string id = random_uuid();
  db.prepare(
        "INSERT INTO commits (id, component_id, version_no, parent_id, kind, author_id, reviewer_id, message, "
        "tree_sha, committed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind_all(id, spec.component_id, version, head, spec.kind, spec.author_id, spec.reviewer_id, spec.message,
                tree_sha, spec.committed_at)
      .run();
  components_.set_head(db, spec.component_id, id);
  for (const auto& cr : spec.cr_ids)
    db.prepare("INSERT INTO cr_commits (cr_id, commit_id) VALUES (?, ?)").bind_all(cr, id).run();
  for (const auto& t : spec.tags) db.prepare("INSERT INTO tags (commit_id, name) VALUES (?, ?)").bind_all(id, t).run();
  for (const auto& [role, at] : spec.signatures) {
    db.prepare("INSERT INTO signatures (id, commit_id, role_code, signed_at) VALUES (?, ?, ?, ?)")
        .bind_all(random_uuid(), id, role, at)
        .run();
  }
  return {id, version};
}

std::pair<std::string, std::int64_t> CommitStore::add_commit(Access& db, const CommitSpec& spec) {
  std::vector<FileInput> files;
  // Turns the spec's path and content pairs into the FileInput list that store_tree takes, then
  // writes the commit like any other.
  for (const auto& [p, c] : spec.files) files.push_back({p, c});
  return create_commit(db, spec, objects_.store_tree(db, files));
}

// An empty id is refused before any lookup. Otherwise the change request must be active for the
// machine that owns the component.
void CommitStore::require_active_cr(Access& db, const std::string& cr_id, const std::string& component_id) {
  if (cr_id.empty()) raise(ErrorKind::BadRequest, "A change request is required");
  if (!catalogue_.cr_active_for_machine(db, cr_id, components_.machine_of(db, component_id)))
    raise(ErrorKind::BadRequest, "Change request is not active for this machine");
}

Json CommitStore::checkin(const User& user, const CheckinInput& in) {
  Access db = db_.access();
  Transaction tx(db);
  auto holder = components_.lock_holder(db, in.component_id);
  // Checking in requires a checkout: with no lock holder at all the call is Forbidden.
  if (!holder) raise(ErrorKind::Forbidden, "Component is not checked out — check it out before checking in");
  components_.refuse_foreign_lock(db, user, holder, "Component is checked out by ");
  // The message is trimmed first, so a message of only white space is refused.
  std::string message = trim_ws(in.message);
  if (message.empty()) raise(ErrorKind::BadRequest, "Commit message is required");
  require_active_cr(db, in.cr_id, in.component_id);
  // A reviewer is optional, but when given it must be an existing user other than the author.
  if (in.reviewer_id) {
    if (*in.reviewer_id == user.id) raise(ErrorKind::BadRequest, "Reviewer cannot be the author");
    if (!users_.exists(db, *in.reviewer_id)) raise(ErrorKind::BadRequest, "Unknown reviewer");
  }
  if (in.files.empty()) raise(ErrorKind::BadRequest, "No files to check in");

  std::string tree = objects_.store_tree(db, in.files);
  CommitSpec spec;
  spec.component_id = in.component_id;
  spec.kind = "manual";
  spec.author_id = user.id;
  spec.reviewer_id = in.reviewer_id;
  spec.message = message;
  spec.committed_at = now_ms();
  spec.cr_ids = {in.cr_id};
  // The author's signature carries the same timestamp as the commit.
  spec.signatures = {{"author", spec.committed_at}};
  auto [id, version] = create_commit(db, spec, tree);
  // The lock is released in the same transaction that writes the version.
  components_.release_lock(db, in.component_id);
  tx.commit();
  return Json{{"versionNo", version}, {"commitId", id}, {"treeSha", tree}};
}

// A restore adds a new version on top of the head with the old tree; no history is rewritten.
// Restoring v3 when the head is v7 creates v8 with v3's tree, the message "Restore to v3" and the
// tag "restored-from: v3".
Json CommitStore::restore(const User& user, const std::string& commit_id, const std::string& cr_id) {
  Access db = db_.access();
  Transaction tx(db);
  auto q = db.prepare("SELECT component_id, version_no, tree_sha FROM commits WHERE id = ?");
  q.bind(1, commit_id);
  if (!q.step()) raise(ErrorKind::NotFound, "Commit not found");
  std::string component = q.text(0);
  std::int64_t version = q.integer(1);
  std::string tree = q.text(2);
  // Unlike checkin, no checkout is required here. The holder, possibly none, is passed to
  // refuse_foreign_lock.
  components_.refuse_foreign_lock(db, user, components_.lock_holder(db, component), "Component is checked out by ");
  require_active_cr(db, cr_id, component);
  CommitSpec spec;
  spec.component_id = component;
  spec.kind = "restore";
  spec.author_id = user.id;
  spec.message = "Restore to v" + std::to_string(version);
  spec.committed_at = now_ms();
  spec.cr_ids = {cr_id};
  spec.tags = {"restored-from: v" + std::to_string(version)};
  spec.signatures = {{"author", spec.committed_at}};
  auto [id, new_version] = create_commit(db, spec, tree);
  tx.commit();
  return Json{{"commitId", id}, {"versionNo", new_version}};
}

// The kind and file list are validated before the transaction opens. The device is checked through
// catalogue_.device_kind before a component is found or created.
Json CommitStore::upload(const User& user, const UploadInput& in) {
  static const std::vector<std::string> kUploadKinds = {"baseline", "auto_backup", "migration"};
  Access db = db_.access();
  if (std::find(kUploadKinds.begin(), kUploadKinds.end(), in.kind) == kUploadKinds.end())
    raise(ErrorKind::BadRequest, "Unknown upload kind: " + in.kind);
  if (in.files.empty()) raise(ErrorKind::BadRequest, "No files uploaded");
  Transaction tx(db);
  if (!catalogue_.device_kind(db, in.device_id)) raise(ErrorKind::NotFound, "Device not found");
  std::string component = components_.ensure_component(db, in.device_id);
  std::string tree = objects_.store_tree(db, in.files);
  auto head = components_.head_of(db, component);
  std::string kind = in.kind;
  if (kind == "auto_backup" && head) {
    // An unchanged backup commits the transaction without adding a version. Its answer carries
    // null versionNo and commitId.
    if (tree_of(db, *head) == tree) {
      // Nothing changed on the machine: the backup confirms the head, no new version.
      tx.commit();
      return Json{{"fileCount", in.files.size()}, {"versionNo", nullptr}, {"commitId", nullptr}, {"drift", false}};
    }
    kind = "auto_backup_drift";
  }
  CommitSpec spec;
  spec.component_id = component;
  spec.kind = kind;
  spec.author_id = user.id;
  spec.message =
      in.message.empty() ? (kind == "auto_backup_drift" ? "Drift detected by automatic backup" : in.kind) : in.message;
  spec.committed_at = now_ms();
  auto [id, version] = create_commit(db, spec, tree);
  tx.commit();
  return Json{
      {"fileCount", in.files.size()}, {"versionNo", version}, {"commitId", id}, {"drift", kind == "auto_backup_drift"}};
}

}  // namespace devservice
