// History: listing, reading, drift acknowledgement, restore, comparison and file contents.
#include "model/shared.hpp"

#include "crypto.hpp"
#include "semantic_diff.hpp"
#include "typed_json.hpp"

namespace devservice {

namespace {

namespace tj = typed_json;

constexpr const char* kReasonPrefix = "reason: ";
constexpr const char* kCommitColumns =
    "c.id, c.version_no, c.message, c.kind, c.committed_at, c.tree_sha, c.component_id, c.author_id, c.reviewer_id, "
    "c.parent_id";

}  // namespace

Json Model::commit_json(const Statement& row, bool full) {
  Json c{{"id", row.text(0)},
         {"versionNo", row.integer(1)},
         {"message", row.text(2)},
         {"kind", row.text(3)},
         {"committedAt", tj::date(row.integer(4))},
         {"treeSha", row.text(5)},
         {"component", component_json(row.text(6), full)},
         {"author", user_ref(row.optional_text(7))}};
  if (auto r = row.optional_text(8)) c["reviewer"] = user_ref(r);
  if (full) {
    if (auto p = row.optional_text(9)) c["parentCommit"] = commit_ref(p);
  }
  return c;
}

Json Model::list_commits(const std::string& machine_id, int limit, const std::optional<std::string>& kind) {
  std::lock_guard lock(mutex_);
  std::string sql = std::string("SELECT ") + kCommitColumns +
                    " FROM commits c JOIN components k ON k.id = c.component_id JOIN devices d ON d.id = k.device_id "
                    "WHERE d.machine_id = ?1 AND (?2 IS NULL OR c.kind = ?2) "
                    "ORDER BY c.committed_at DESC, c.version_no DESC, c.rowid DESC LIMIT ?3";
  auto q = db_.prepare(sql);
  q.bind(1, machine_id).bind(2, kind).bind(3, limit);
  Json items = Json::array();
  while (q.step()) {
    items.push_back(commit_json(q, false));
  }
  return Json{{"items", items}};
}

Json Model::get_commit(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto q = db_.prepare(std::string("SELECT ") + kCommitColumns + " FROM commits c WHERE c.id = ?");
  q.bind(1, id);
  if (!q.step()) return nullptr;
  Json c = commit_json(q, true);

  Json crs = Json::array();
  auto cq = db_.prepare("SELECT cr_id FROM cr_commits cc JOIN change_requests r ON r.id = cc.cr_id "
                        "WHERE cc.commit_id = ? ORDER BY r.rowid");
  cq.bind(1, id);
  while (cq.step()) crs.push_back(Json{{"changeRequest", change_request_json(cq.text(0))}});
  c["crCommits"] = crs;

  Json sigs = Json::array();
  auto sq = db_.prepare("SELECT id, role_code, signed_at FROM signatures WHERE commit_id = ? ORDER BY signed_at, rowid");
  sq.bind(1, id);
  while (sq.step()) sigs.push_back(Json{{"id", sq.text(0)}, {"roleCode", sq.text(1)}, {"signedAt", tj::date(sq.integer(2))}});
  c["signatures"] = sigs;

  Json tags = Json::array();
  auto tq = db_.prepare("SELECT name FROM tags WHERE commit_id = ? ORDER BY rowid");
  tq.bind(1, id);
  while (tq.step()) tags.push_back(Json{{"name", tq.text(0)}});
  c["tags"] = tags;
  return c;
}

Json Model::acknowledge_drift(const User& user, const std::string& commit_id, const std::string& reason) {
  std::lock_guard lock(mutex_);
  std::string why = trim_ws(reason);
  if (why.empty()) raise(ErrorKind::BadRequest, "A reason is required");
  Transaction tx(db_);
  auto q = db_.prepare("SELECT kind FROM commits WHERE id = ?");
  q.bind(1, commit_id);
  if (!q.step()) raise(ErrorKind::NotFound, "Commit not found");
  if (q.text(0) != "auto_backup_drift") raise(ErrorKind::BadRequest, "Only drift commits can be acknowledged");
  auto t = db_.prepare("SELECT 1 FROM tags WHERE commit_id = ? AND name = ?");
  t.bind_all(commit_id, kDriftTag);
  if (t.step()) raise(ErrorKind::Conflict, "Drift already acknowledged");
  for (const std::string& name : {std::string(kDriftTag), std::string(kReasonPrefix) + why,
                                  std::string("acknowledged-by: ") + user.display_name}) {
    db_.prepare("INSERT INTO tags (commit_id, name) VALUES (?, ?)").bind_all(commit_id, name).run();
  }
  db_.prepare("INSERT INTO signatures (id, commit_id, role_code, signed_at) VALUES (?, ?, ?, ?)")
      .bind_all(random_uuid(), commit_id, std::string("drift_acknowledgement"), now_ms())
      .run();
  tx.commit();
  return Json{{"commitId", commit_id}, {"acknowledged", true}};
}

Json Model::restore(const User& user, const std::string& commit_id, const std::string& cr_id) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  auto q = db_.prepare("SELECT component_id, version_no, tree_sha FROM commits WHERE id = ?");
  q.bind(1, commit_id);
  if (!q.step()) raise(ErrorKind::NotFound, "Commit not found");
  std::string component = q.text(0);
  std::int64_t version = q.integer(1);
  std::string tree = q.text(2);
  bool found = false;
  refuse_foreign_lock(user, lock_holder(component, found), "Component is checked out by ");
  if (cr_id.empty()) raise(ErrorKind::BadRequest, "A change request is required");
  if (!cr_active_for_machine(cr_id, machine_of_component(component)))
    raise(ErrorKind::BadRequest, "Change request is not active for this machine");
  CommitSpec spec;
  spec.component_id = component;
  spec.kind = "restore";
  spec.author_id = user.id;
  spec.message = "Restore to v" + std::to_string(version);
  spec.committed_at = now_ms();
  spec.cr_ids = {cr_id};
  spec.tags = {"restored-from: v" + std::to_string(version)};
  spec.signatures = {{"author", spec.committed_at}};
  auto [id, new_version] = create_commit(spec, tree);
  tx.commit();
  return Json{{"commitId", id}, {"versionNo", new_version}};
}

Json Model::compare(const std::string& from_id, const std::string& to_id) {
  std::lock_guard lock(mutex_);
  auto tree_of = [&](const std::string& id) {
    auto q = db_.prepare("SELECT tree_sha FROM commits WHERE id = ?");
    q.bind(1, id);
    if (!q.step()) raise(ErrorKind::NotFound, "Commit not found: " + id);
    return q.text(0);
  };
  std::string from_tree = tree_of(from_id), to_tree = tree_of(to_id);
  auto a = tree_entries(from_tree), b = tree_entries(to_tree);
  Json files = Json::array();
  int added = 0, modified = 0, removed = 0;
  std::map<std::string, int> paths;
  for (const auto& [p, _] : a) paths[p] |= 1;
  for (const auto& [p, _] : b) paths[p] |= 2;
  for (const auto& [p, where] : paths) {
    if (where == 1) {
      files.push_back(Json{{"path", p}, {"status", "removed"}, {"oldSha", a[p]}});
      ++removed;
    } else if (where == 2) {
      files.push_back(Json{{"path", p}, {"status", "added"}, {"newSha", b[p]}});
      ++added;
    } else if (a[p] != b[p]) {
      files.push_back(Json{{"path", p}, {"status", "modified"}, {"oldSha", a[p]}, {"newSha", b[p]}});
      ++modified;
    }
  }
  return Json{{"fromTreeSha", from_tree},
              {"toTreeSha", to_tree},
              {"files", files},
              {"stats", Json{{"added", added}, {"modified", modified}, {"removed", removed}}}};
}

Json Model::blob_content(const std::string& sha) {
  std::lock_guard lock(mutex_);
  auto q = db_.prepare("SELECT content FROM blobs WHERE sha = ?");
  q.bind(1, sha);
  if (!q.step()) raise(ErrorKind::NotFound, "Blob not found");
  return Json{{"sha", sha}, {"content", q.blob(0)}};
}

Json Model::semantic_diff(const std::optional<std::string>& old_sha, const std::optional<std::string>& new_sha,
                          const std::string& path) {
  std::lock_guard lock(mutex_);
  auto load = [&](const std::optional<std::string>& sha) -> std::optional<std::string> {
    if (!sha || sha->empty()) return std::nullopt;
    auto q = db_.prepare("SELECT content FROM blobs WHERE sha = ?");
    q.bind(1, *sha);
    if (!q.step()) raise(ErrorKind::NotFound, "Blob not found: " + *sha);
    return q.blob(0);
  };
  auto old_text = load(old_sha), new_text = load(new_sha);
  Json changes = Json::array();
  for (const auto& c : devservice::semantic_diff(path, old_text, new_text)) {
    changes.push_back(Json{{"description", c.description}, {"dangerous", c.dangerous}});
  }
  return Json{{"path", path}, {"changes", changes}};
}

}  // namespace devservice
