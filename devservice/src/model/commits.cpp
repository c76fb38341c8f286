// History: listing, reading, drift acknowledgement and comparison.
#include "model/commits.hpp"

#include "crypto.hpp"
#include "model/records.hpp"
#include "model/shared.hpp"

namespace devservice {

namespace {

namespace tj = typed_json;

// A reason tag is stored as this prefix plus the trimmed reason, e.g. "reason: sensor swap".
constexpr const char* kReasonPrefix = "reason: ";
// commit_json reads these columns by position, so any change to their order must be matched by the
// indices 0 to 9 there.
constexpr const char* kCommitColumns =
    "c.id, c.version_no, c.message, c.kind, c.committed_at, c.tree_sha, c.component_id, c.author_id, c.reviewer_id, "
    "c.parent_id";

// A commit from a row of kCommitColumns; the full form adds the component's device, its head
// and lock, and the parent.
Json commit_json(Access& db, const Statement& row, bool full) {
  // committed_at is stored as an integer and turned into a date; the author is resolved from an
  // optional id, so a commit without an author still yields an author entry.
  Json c{{"id", row.text(0)},
         {"versionNo", row.integer(1)},
         {"message", row.text(2)},
         {"kind", row.text(3)},
         {"committedAt", tj::date(row.integer(4))},
         {"treeSha", row.text(5)},
         {"component", records::component(db, row.text(6), full)},
         {"author", records::user_ref(db, row.optional_text(7))}};
  // The reviewer key is present only when the commit has a reviewer.
  if (auto r = row.optional_text(8)) c["reviewer"] = records::user_ref(db, r);
  if (full) {
    // Only the full form links the parent, and only when there is one; the first version of a
    // component has none.
    if (auto p = row.optional_text(9)) c["parentCommit"] = records::commit_ref(db, p);
  }
  return c;
}

// The one-line lists a full commit carries: its change requests, signatures and tags.
Json change_requests_of(Access& db, const std::string& id) {
  // Requests follow their own insertion order, not link order, and each is wrapped as an object
  // under changeRequest.
  Json crs = Json::array();
  auto q = db.prepare(
      "SELECT cr_id FROM cr_commits cc JOIN change_requests r ON r.id = cc.cr_id "
      "WHERE cc.commit_id = ? ORDER BY r.rowid");
  q.bind(1, id);
  while (q.step()) crs.push_back(Json{{"changeRequest", records::change_request(db, q.text(0))}});
  return crs;
}

Json signatures_of(Access& db, const std::string& id) {
  Json sigs = Json::array();
  // Signatures sort by time, with rowid breaking ties between equal timestamps.
  auto q = db.prepare("SELECT id, role_code, signed_at FROM signatures WHERE commit_id = ? ORDER BY signed_at, rowid");
  q.bind(1, id);
  while (q.step())
    sigs.push_back(Json{{"id", q.text(0)}, {"roleCode", q.text(1)}, {"signedAt", tj::date(q.integer(2))}});
  return sigs;
}

Json tags_of(Access& db, const std::string& id) {
  Json tags = Json::array();
  auto q = db.prepare("SELECT name FROM tags WHERE commit_id = ? ORDER BY rowid");
  q.bind(1, id);
  while (q.step()) tags.push_back(Json{{"name", q.text(0)}});
  return tags;
}

}  // namespace

Json CommitStore::list_commits(const std::string& machine_id, int limit, const std::optional<std::string>& kind) {
  Access db = db_.access();
  // Numbered parameters let kind be bound once and used twice: a null kind matches every kind.
  // Newest first, ties broken by version number then rowid.
  std::string sql = std::string("SELECT ") + kCommitColumns +
                    " FROM commits c JOIN components k ON k.id = c.component_id JOIN devices d ON d.id = k.device_id "
                    "WHERE d.machine_id = ?1 AND (?2 IS NULL OR c.kind = ?2) "
                    "ORDER BY c.committed_at DESC, c.version_no DESC, c.rowid DESC LIMIT ?3";
  auto q = db.prepare(sql);
  q.bind(1, machine_id).bind(2, kind).bind(3, limit);
  Json items = Json::array();
  while (q.step()) {
    items.push_back(commit_json(db, q, false));
  }
  return Json{{"items", items}};
}

Json CommitStore::get_commit(const std::string& id) {
  Access db = db_.access();
  auto q = db.prepare(std::string("SELECT ") + kCommitColumns + " FROM commits c WHERE c.id = ?");
  q.bind(1, id);
  // An unknown id answers JSON null; the three lists are read only for a commit that exists.
  if (!q.step()) return nullptr;
  Json c = commit_json(db, q, true);
  c["crCommits"] = change_requests_of(db, id);
  c["signatures"] = signatures_of(db, id);
  c["tags"] = tags_of(db, id);
  return c;
}

// The reason is checked before the transaction starts; the commit's existence, its kind and any
// earlier acknowledgement are checked inside it, so two concurrent acknowledgements cannot both
// write.
Json CommitStore::acknowledge_drift(const User& user, const std::string& commit_id, const std::string& reason) {
  Access db = db_.access();
  std::string why = trim_ws(reason);
  if (why.empty()) raise(ErrorKind::BadRequest, "A reason is required");
  Transaction tx(db);
  auto q = db.prepare("SELECT kind FROM commits WHERE id = ?");
  q.bind(1, commit_id);
  if (!q.step()) raise(ErrorKind::NotFound, "Commit not found");
  if (q.text(0) != "auto_backup_drift") raise(ErrorKind::BadRequest, "Only drift commits can be acknowledged");
  auto t = db.prepare("SELECT 1 FROM tags WHERE commit_id = ? AND name = ?");
  t.bind_all(commit_id, kDriftTag);
  // The drift tag marks acknowledgement both here and in list_machines' hasDrift, so a second
  // attempt is a Conflict rather than a duplicate.
  if (t.step()) raise(ErrorKind::Conflict, "Drift already acknowledged");
  // The drift tag, the reason tag and the tag naming the acknowledger's display name are inserted
  // together with a drift_acknowledgement signature, so all four appear or none.
  for (const std::string& name : {std::string(kDriftTag), std::string(kReasonPrefix) + why,
                                  std::string("acknowledged-by: ") + user.display_name}) {
    db.prepare("INSERT INTO tags (commit_id, name) VALUES (?, ?)").bind_all(commit_id, name).run();
  }
  db.prepare("INSERT INTO signatures (id, commit_id, role_code, signed_at) VALUES (?, ?, ?, ?)")
      .bind_all(random_uuid(), commit_id, std::string("drift_acknowledgement"), now_ms())
      .run();
  tx.commit();
  return Json{{"commitId", commit_id}, {"acknowledged", true}};
}

std::string CommitStore::tree_of(Access& db, const std::string& commit_id) {
  auto q = db.prepare("SELECT tree_sha FROM commits WHERE id = ?");
  q.bind(1, commit_id);
  // The message names the missing id, since compare looks up two commits and either may be
  // missing.
  if (!q.step()) raise(ErrorKind::NotFound, "Commit not found: " + commit_id);
  return q.text(0);
}

Json CommitStore::compare(const std::string& from_id, const std::string& to_id) {
  Access db = db_.access();
  // Both trees are read under one lock, so neither can change between the two lookups.
  std::string from_tree = tree_of(db, from_id), to_tree = tree_of(db, to_id);
  auto a = objects_.tree_entries(db, from_tree), b = objects_.tree_entries(db, to_tree);
  Json files = Json::array();
  int added = 0, modified = 0, removed = 0;
  // Each path gets a bit mask: 1 when in the from tree, 2 when in the to tree, 3 when in both. The
  // map also sorts the output by path.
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

}  // namespace devservice
