// The database's tables and indexes, the stores put together, and the signing secret.
#include "model/schema.hpp"

#include <chrono>

#include "crypto.hpp"
#include "model.hpp"

namespace devservice {

namespace {

// Every statement is IF NOT EXISTS, so running the schema on each Model construction leaves
// existing tables and data alone.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS users (
  id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, display_name TEXT NOT NULL, roles TEXT NOT NULL,
  salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS plants (id TEXT PRIMARY KEY, code TEXT NOT NULL, name TEXT NOT NULL, country TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS lines (id TEXT PRIMARY KEY, plant_id TEXT NOT NULL REFERENCES plants(id),
  code TEXT NOT NULL, name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cells (id TEXT PRIMARY KEY, line_id TEXT NOT NULL REFERENCES lines(id), name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS machines (id TEXT PRIMARY KEY, cell_id TEXT NOT NULL REFERENCES cells(id),
  code TEXT NOT NULL, name TEXT NOT NULL, status TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, machine_id TEXT NOT NULL REFERENCES machines(id),
  kind TEXT NOT NULL, vendor TEXT, model TEXT, ip_address TEXT);
CREATE TABLE IF NOT EXISTS components (id TEXT PRIMARY KEY, device_id TEXT NOT NULL REFERENCES devices(id),
  name TEXT NOT NULL, kind TEXT NOT NULL, lock_user_id TEXT REFERENCES users(id), head_commit_id TEXT);
CREATE TABLE IF NOT EXISTS blobs (sha TEXT PRIMARY KEY, content BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS trees (sha TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS tree_entries (tree_sha TEXT NOT NULL REFERENCES trees(sha), path TEXT NOT NULL,
  blob_sha TEXT NOT NULL REFERENCES blobs(sha), PRIMARY KEY (tree_sha, path));
CREATE TABLE IF NOT EXISTS commits (id TEXT PRIMARY KEY, component_id TEXT NOT NULL REFERENCES components(id),
  version_no INTEGER NOT NULL, parent_id TEXT REFERENCES commits(id), kind TEXT NOT NULL,
  author_id TEXT REFERENCES users(id), reviewer_id TEXT REFERENCES users(id), message TEXT NOT NULL,
  tree_sha TEXT NOT NULL REFERENCES trees(sha), committed_at INTEGER NOT NULL,
  UNIQUE (component_id, version_no));
CREATE TABLE IF NOT EXISTS tags (commit_id TEXT NOT NULL REFERENCES commits(id), name TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS signatures (id TEXT PRIMARY KEY, commit_id TEXT NOT NULL REFERENCES commits(id),
  role_code TEXT NOT NULL, signed_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS change_requests (id TEXT PRIMARY KEY, machine_id TEXT NOT NULL REFERENCES machines(id),
  external_id TEXT, title TEXT NOT NULL, status TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cr_commits (cr_id TEXT NOT NULL REFERENCES change_requests(id),
  commit_id TEXT NOT NULL REFERENCES commits(id), PRIMARY KEY (cr_id, commit_id));
CREATE INDEX IF NOT EXISTS commits_by_component ON commits(component_id);
CREATE INDEX IF NOT EXISTS tags_by_commit ON tags(commit_id);
CREATE INDEX IF NOT EXISTS lines_by_plant ON lines(plant_id);
CREATE INDEX IF NOT EXISTS cells_by_line ON cells(line_id);
CREATE INDEX IF NOT EXISTS machines_by_cell ON machines(cell_id);
CREATE INDEX IF NOT EXISTS devices_by_machine ON devices(machine_id);
CREATE INDEX IF NOT EXISTS components_by_device ON components(device_id);
CREATE INDEX IF NOT EXISTS change_requests_by_machine ON change_requests(machine_id);
CREATE INDEX IF NOT EXISTS cr_commits_by_commit ON cr_commits(commit_id);
CREATE INDEX IF NOT EXISTS signatures_by_commit ON signatures(commit_id);
)sql";

}  // namespace

// Wall-clock milliseconds since the epoch, the unit of committed_at, signed_at and the seed's
// kHour and kDay.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void create_schema(Access& db) { db.exec(kSchema); }

// commits is handed the users, catalogue, objects and components stores, and components the
// catalogue. They must therefore be declared before commits for the references to point at
// constructed objects.
Model::Model(Database& db)
    : settings(db),
      users(db),
      catalogue(db),
      objects(db),
      components(db, catalogue),
      commits(db, users, catalogue, objects, components),
      db_(db) {
  Access access = db.access();
  // The tables exist once construction finishes, before any store is used.
  create_schema(access);
}

std::string SettingStore::signing_secret(const std::optional<std::string>& given) {
  // A non-empty given secret wins and is never stored. An empty string counts as not given.
  if (given && !given->empty()) return *given;
  Access db = db_.access();
  // The read and the insert share one transaction, so the check-then-create is a single unit. The
  // first stored secret is returned on later calls.
  Transaction tx(db);
  auto q = db.prepare("SELECT value FROM settings WHERE key = 'signing_secret'");
  if (q.step()) return q.blob(0);
  // 32 random bytes, stored as a blob and returned raw.
  std::string secret = random_bytes(32);
  db.prepare("INSERT INTO settings (key, value) VALUES ('signing_secret', ?)").bind_blob(1, secret).run();
  tx.commit();
  return secret;
}

}  // namespace devservice
