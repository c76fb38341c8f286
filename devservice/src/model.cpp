/*
 * Keeps the service's records in SQLite: a catalogue of plants, lines, cells, machines, devices
 * and components, and for each component a chain of commits over content-addressed blobs and
 * trees. Public methods take mutex_, and those that write open a Transaction, so a failure rolls
 * back all that the call wrote. Helpers such as the insert_ methods, store_files, store_tree and
 * create_commit take no lock and run inside a caller's. Records leave as JSON in the client's
 * shape. Failures are thrown as ServiceError, whose ErrorKind the error_kind_ functions map to a
 * name, a code and an HTTP status.
 */
#include "model.hpp"

#include <algorithm>
#include <chrono>

#include "crypto.hpp"
#include "semantic_diff.hpp"

namespace devservice {

namespace tj = typed_json;

// The return after the switch covers a value outside the listed kinds. A new kind needs a case in
// all three mappings, or it falls to the internal-error defaults.
const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ParseError: return "PARSE_ERROR";
    case ErrorKind::BadRequest: return "BAD_REQUEST";
    case ErrorKind::Unauthorized: return "UNAUTHORIZED";
    case ErrorKind::Forbidden: return "FORBIDDEN";
    case ErrorKind::NotFound: return "NOT_FOUND";
    case ErrorKind::MethodNotSupported: return "METHOD_NOT_SUPPORTED";
    case ErrorKind::Conflict: return "CONFLICT";
    case ErrorKind::PayloadTooLarge: return "PAYLOAD_TOO_LARGE";
    case ErrorKind::Internal: return "INTERNAL_SERVER_ERROR";
  }
  return "INTERNAL_SERVER_ERROR";
}

int error_kind_code(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ParseError: return -32700;
    case ErrorKind::BadRequest: return -32600;
    case ErrorKind::Unauthorized: return -32001;
    case ErrorKind::Forbidden: return -32003;
    case ErrorKind::NotFound: return -32004;
    case ErrorKind::MethodNotSupported: return -32005;
    case ErrorKind::Conflict: return -32009;
    case ErrorKind::PayloadTooLarge: return -32013;
    case ErrorKind::Internal: return -32603;
  }
  return -32603;
}

int error_kind_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ParseError: return 400;
    case ErrorKind::BadRequest: return 400;
    case ErrorKind::Unauthorized: return 401;
    case ErrorKind::Forbidden: return 403;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::MethodNotSupported: return 405;
    case ErrorKind::Conflict: return 409;
    case ErrorKind::PayloadTooLarge: return 413;
    case ErrorKind::Internal: return 500;
  }
  return 500;
}

// Wall-clock milliseconds since the Unix epoch, as stored in committed_at and signed_at.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// Every statement is IF NOT EXISTS, so the schema runs at each start without touching existing
// data. UNIQUE (component_id, version_no) makes an insert with a version already taken fail. tags
// has no key, so a name can repeat on one commit unless the writer checks first, as
// acknowledge_drift does.
const char* kSchema = R"sql(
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

// A drift commit without this tag counts as unhandled. list_machines reports hasDrift for it, and
// acknowledge_drift adds the tag once.
const char* kDriftTag = "drift:acknowledged";
const char* kReasonPrefix = "reason: ";
// At most this many files per stored tree; more are refused as PayloadTooLarge before any blob is
// written.
constexpr std::size_t kMaxFiles = 10000;

// Only these two statuses let a change request take new commits.
bool is_active_status(const std::string& status) { return status == "open" || status == "in_progress"; }

// All-whitespace input trims to empty, which the callers treat as missing.
std::string trim_ws(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

[[noreturn]] void raise(ErrorKind kind, std::string message) { throw ServiceError{kind, std::move(message)}; }

// Relative paths only: no empty, "." or ".." components, no leading "/", no backslash or NUL.
bool valid_file_path(const std::string& path) {
  // Rejects "a/" and "/a" outright. The split below then rejects empty, "." and ".." parts, so
  // "a//b" and "a/../b" fail while "src/main.st" passes.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  // Loops while start <= size so the part after the last slash is checked too; start passes size
  // only after that part.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Known device kinds get fixed names. Any other kind is used as it stands, so "drive" gives "drive
// Program" here and "drive_program" from component_kind_for.
std::string component_name_for(const std::string& device_kind) {
  if (device_kind == "plc") return "PLC Program";
  if (device_kind == "hmi") return "HMI Project";
  if (device_kind == "robot") return "Robot Program";
  return device_kind + " Program";
}

std::string component_kind_for(const std::string& device_kind) {
  if (device_kind == "plc") return "plc_program";
  if (device_kind == "hmi") return "hmi_project";
  if (device_kind == "robot") return "robot_program";
  return device_kind + "_program";
}

}  // namespace

Model::Model(Database& db) : db_(db) {}

void Model::initialize(const std::vector<DemoAccount>& accounts, const std::string& demo_password) {
  std::lock_guard lock(mutex_);
  // The schema runs outside the transaction as one exec of many statements. Each account is then
  // added only if its address is new, so a restart neither duplicates users nor resets their
  // passwords.
  db_.exec(kSchema);
  Transaction tx(db_);
  for (const auto& a : accounts) {
    if (!user_id_by_email(a.email)) insert_user(a.email, a.display_name, a.roles, demo_password);
  }
  tx.commit();
}

std::string Model::signing_secret(const std::optional<std::string>& given) {
  // A non-empty given secret wins and is never stored. Otherwise the first call generates 32
  // random bytes and keeps them in settings, so later starts sign with the same secret.
  if (given && !given->empty()) return *given;
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  auto q = db_.prepare("SELECT value FROM settings WHERE key = 'signing_secret'");
  // Returning here ends the Transaction uncommitted; the rollback undoes nothing, since only a
  // read ran.
  if (q.step()) return q.blob(0);
  std::string secret = random_bytes(32);
  db_.prepare("INSERT INTO settings (key, value) VALUES ('signing_secret', ?)").bind_blob(1, secret).run();
  tx.commit();
  return secret;
}

std::string Model::insert_user(const std::string& email, const std::string& display_name,
                               const std::vector<std::string>& roles, const std::string& password) {
  std::string id = random_uuid();
  PasswordHash h = hash_password(password);
  auto st = db_.prepare(
      "INSERT INTO users (id, email, display_name, roles, salt, hash, iterations) VALUES (?, ?, ?, ?, ?, ?, ?)");
  // Roles are stored as JSON array text, which read_user parses back.
  st.bind(1, id).bind(2, email).bind(3, display_name).bind(4, Json(roles).dump());
  st.bind_blob(5, h.salt).bind_blob(6, h.hash).bind(7, h.iterations);
  st.run();
  return id;
}

// Takes no lock; initialize holds mutex_ around it.
std::optional<std::string> Model::user_id_by_email(const std::string& email) {
  auto q = db_.prepare("SELECT id FROM users WHERE email = ?");
  q.bind(1, email);
  if (q.step()) return q.text(0);
  return std::nullopt;
}

// Expects id, email, display name and roles as columns 0 to 3. Roles text that is not a JSON array
// gives a user with no roles, and non-string entries are skipped.
static User read_user(Statement& q) {
  User u;
  u.id = q.text(0);
  u.email = q.text(1);
  u.display_name = q.text(2);
  Json roles = Json::parse(q.text(3), nullptr, false);
  if (roles.is_array())
    for (const auto& r : roles)
      if (r.is_string()) u.roles.push_back(r.get<std::string>());
  return u;
}

// An unknown address and a wrong password both return nullopt, so the caller cannot tell which one
// failed.
std::optional<User> Model::authenticate(const std::string& email, const std::string& password) {
  std::optional<User> user;
  PasswordHash stored;
  {
    std::lock_guard lock(mutex_);
    auto q = db_.prepare("SELECT id, email, display_name, roles, salt, hash, iterations FROM users WHERE email = ?");
    q.bind(1, email);
    if (q.step()) {
      user = read_user(q);
      stored = PasswordHash{q.blob(4), q.blob(5), static_cast<int>(q.integer(6))};
    }
  }
  // The slow derivation runs outside the lock so sign-ins do not stall other requests.
  if (!user) {
    // Spend the same effort for an unknown address so timing does not reveal accounts.
    static const PasswordHash dummy = hash_password(to_hex(random_bytes(16)));
    // dummy is built once, on the first unknown-address sign-in, and hash_password gives it the
    // same iteration count as every stored account.
    verify_password(password, dummy);
    return std::nullopt;
  }
  if (!verify_password(password, stored)) return std::nullopt;
  return user;
}

// Reads roles but no password material.
std::optional<User> Model::user_by_id(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto q = db_.prepare("SELECT id, email, display_name, roles FROM users WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return read_user(q);
}

// ---- records as the client reads them ----

Json Model::user_ref(const std::optional<std::string>& user_id) {
  // Takes no lock; its callers hold mutex_. An absent id and an id with no user row both give JSON
  // null.
  if (!user_id) return nullptr;
  auto q = db_.prepare("SELECT id, display_name FROM users WHERE id = ?");
  q.bind(1, *user_id);
  if (!q.step()) return nullptr;
  return Json{{"id", q.text(0)}, {"displayName", q.text(1)}};
}

Json Model::commit_ref(const std::optional<std::string>& commit_id) {
  // Like user_ref, an absent or unknown id gives JSON null.
  if (!commit_id) return nullptr;
  auto q = db_.prepare("SELECT id, version_no, tree_sha FROM commits WHERE id = ?");
  q.bind(1, *commit_id);
  if (!q.step()) return nullptr;
  return Json{{"id", q.text(0)}, {"versionNo", q.integer(1)}, {"treeSha", q.text(2)}};
}

Json Model::device_json(const std::string& device_id, bool with_machine) {
  auto q = db_.prepare(
      "SELECT d.id, d.kind, d.vendor, d.model, d.ip_address, m.id, m.name, m.code, m.status "
      "FROM devices d JOIN machines m ON m.id = d.machine_id WHERE d.id = ?");
  q.bind(1, device_id);
  if (!q.step()) return nullptr;
  // Nullable columns become JSON null rather than an empty string.
  auto opt = [&](int c) -> Json { return q.is_null(c) ? Json(nullptr) : Json(q.text(c)); };
  Json d{{"id", q.text(0)}, {"kind", q.text(1)}, {"vendor", opt(2)}, {"model", opt(3)}, {"ipAddress", opt(4)}};
  // devices_of passes false, because there the machine is the enclosing record.
  if (with_machine) {
    d["machine"] = Json{{"id", q.text(5)}, {"name", q.text(6)}, {"code", q.text(7)}, {"status", q.text(8)}};
  }
  return d;
}

Json Model::devices_of(const std::string& machine_id) {
  Json out = Json::array();
  // ORDER BY rowid keeps the order stable across calls.
  auto q = db_.prepare("SELECT id FROM devices WHERE machine_id = ? ORDER BY rowid");
  q.bind(1, machine_id);
  while (q.step()) out.push_back(device_json(q.text(0), false));
  return out;
}

Json Model::component_json(const std::string& component_id, bool with_device) {
  auto q = db_.prepare("SELECT id, name, kind, device_id, lock_user_id, head_commit_id FROM components WHERE id = ?");
  q.bind(1, component_id);
  if (!q.step()) return nullptr;
  Json c{{"id", q.text(0)}, {"name", q.text(1)}, {"kind", q.text(2)}};
  // Device, head commit and lock holder are added only with with_device. list_commits passes false
  // and gets only id, name and kind.
  if (with_device) {
    c["device"] = device_json(q.text(3), true);
    c["headCommit"] = commit_ref(q.optional_text(5));
    c["lockUser"] = user_ref(q.optional_text(4));
  }
  return c;
}

// externalId is null when the request has none.
Json Model::change_request_json(const std::string& cr_id) {
  auto q = db_.prepare("SELECT id, external_id, title, status, machine_id FROM change_requests WHERE id = ?");
  q.bind(1, cr_id);
  if (!q.step()) return nullptr;
  return Json{{"id", q.text(0)},
              {"externalId", q.is_null(1) ? Json(nullptr) : Json(q.text(1))},
              {"title", q.text(2)},
              {"status", q.text(3)},
              {"machineId", q.text(4)}};
}

// ---- catalogue ----

Json Model::list_plants() {
  // Builds the tree level by level with one query per plant, line, cell and machine, plus one per
  // device through devices_of, all under one hold of mutex_.
  std::lock_guard lock(mutex_);
  Json plants = Json::array();
  auto pq = db_.prepare("SELECT id, code, name, country FROM plants ORDER BY rowid");
  while (pq.step()) {
    Json plant{{"id", pq.text(0)}, {"code", pq.text(1)}, {"name", pq.text(2)}, {"country", pq.text(3)},
               {"lines", Json::array()}};
    auto lq = db_.prepare("SELECT id, code, name FROM lines WHERE plant_id = ? ORDER BY rowid");
    lq.bind(1, pq.text(0));
    while (lq.step()) {
      Json line{{"id", lq.text(0)}, {"code", lq.text(1)}, {"name", lq.text(2)}, {"cells", Json::array()}};
      auto cq = db_.prepare("SELECT id, name FROM cells WHERE line_id = ? ORDER BY rowid");
      cq.bind(1, lq.text(0));
      while (cq.step()) {
        Json cell{{"id", cq.text(0)}, {"name", cq.text(1)}, {"machines", Json::array()}};
        auto mq = db_.prepare("SELECT id, name, code, status FROM machines WHERE cell_id = ? ORDER BY rowid");
        mq.bind(1, cq.text(0));
        while (mq.step()) {
          cell["machines"].push_back(Json{{"id", mq.text(0)},
                                          {"name", mq.text(1)},
                                          {"code", mq.text(2)},
                                          {"status", mq.text(3)},
                                          {"devices", devices_of(mq.text(0))}});
        }
        line["cells"].push_back(std::move(cell));
      }
      plant["lines"].push_back(std::move(line));
    }
    plants.push_back(std::move(plant));
  }
  return plants;
}

Json Model::list_machines() {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  // hasDrift is true when any auto_backup_drift commit on any component of any of the machine's
  // devices lacks the tag bound as ?. The joins up to plants order machines as list_plants nests
  // them.
  auto q = db_.prepare(
      "SELECT m.id, m.name, m.code, m.status, EXISTS ("
      "  SELECT 1 FROM commits c JOIN components k ON k.id = c.component_id JOIN devices d ON d.id = k.device_id "
      "  WHERE d.machine_id = m.id AND c.kind = 'auto_backup_drift' "
      "  AND NOT EXISTS (SELECT 1 FROM tags t WHERE t.commit_id = c.id AND t.name = ?)) "
      "FROM machines m JOIN cells ce ON ce.id = m.cell_id JOIN lines l ON l.id = ce.line_id "
      "JOIN plants p ON p.id = l.plant_id ORDER BY p.rowid, l.rowid, ce.rowid, m.rowid");
  q.bind(1, kDriftTag);
  while (q.step()) {
    out.push_back(Json{{"id", q.text(0)},
                       {"name", q.text(1)},
                       {"code", q.text(2)},
                       {"status", q.text(3)},
                       {"hasDrift", q.integer(4) != 0}});
  }
  return out;
}

Json Model::get_machine(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto q = db_.prepare(
      "SELECT m.id, m.name, m.code, m.status, ce.id, ce.name, l.id, l.code, l.name, p.id, p.code, p.name, p.country "
      "FROM machines m JOIN cells ce ON ce.id = m.cell_id JOIN lines l ON l.id = ce.line_id "
      "JOIN plants p ON p.id = l.plant_id WHERE m.id = ?");
  q.bind(1, id);
  if (!q.step()) return nullptr;
  // Builds the parents inside out, so the machine carries its cell, the cell its line and the line
  // its plant.
  Json plant{{"id", q.text(9)}, {"code", q.text(10)}, {"name", q.text(11)}, {"country", q.text(12)}};
  Json line{{"id", q.text(6)}, {"code", q.text(7)}, {"name", q.text(8)}, {"plant", plant}};
  Json cell{{"id", q.text(4)}, {"name", q.text(5)}, {"line", line}};
  return Json{{"id", q.text(0)}, {"name", q.text(1)},   {"code", q.text(2)},
              {"status", q.text(3)}, {"cell", cell}, {"devices", devices_of(id)}};
}

Json Model::list_reviewers(const std::optional<std::string>& exclude_user_id) {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  auto q = db_.prepare("SELECT id, display_name, email FROM users ORDER BY display_name");
  while (q.step()) {
    // The excluded user is filtered here rather than in SQL; an id that matches no one excludes
    // nothing.
    if (exclude_user_id && q.text(0) == *exclude_user_id) continue;
    out.push_back(Json{{"id", q.text(0)}, {"displayName", q.text(1)}, {"email", q.text(2)}});
  }
  return out;
}

// Like the other insert_ helpers, takes no lock, gives the row a random UUID and binds values to
// placeholders 1, 2 and so on in argument order through bind_all.
std::string Model::insert_plant(const std::string& code, const std::string& name, const std::string& country) {
  std::string id = random_uuid();
  db_.prepare("INSERT INTO plants (id, code, name, country) VALUES (?, ?, ?, ?)").bind_all(id, code, name, country).run();
  return id;
}

std::string Model::insert_line(const std::string& plant_id, const std::string& code, const std::string& name) {
  std::string id = random_uuid();
  db_.prepare("INSERT INTO lines (id, plant_id, code, name) VALUES (?, ?, ?, ?)").bind_all(id, plant_id, code, name).run();
  return id;
}

std::string Model::insert_cell(const std::string& line_id, const std::string& name) {
  std::string id = random_uuid();
  db_.prepare("INSERT INTO cells (id, line_id, name) VALUES (?, ?, ?)").bind_all(id, line_id, name).run();
  return id;
}

std::string Model::insert_machine(const std::string& cell_id, const std::string& code, const std::string& name,
                                  const std::string& status) {
  std::string id = random_uuid();
  db_.prepare("INSERT INTO machines (id, cell_id, code, name, status) VALUES (?, ?, ?, ?, ?)")
      .bind_all(id, cell_id, code, name, status)
      .run();
  return id;
}

std::string Model::insert_device(const std::string& machine_id, const std::string& kind,
                                 const std::optional<std::string>& vendor, const std::optional<std::string>& model,
                                 const std::optional<std::string>& ip) {
  std::string id = random_uuid();
  // Empty optionals bind as NULL.
  db_.prepare("INSERT INTO devices (id, machine_id, kind, vendor, model, ip_address) VALUES (?, ?, ?, ?, ?, ?)")
      .bind_all(id, machine_id, kind, vendor, model, ip)
      .run();
  return id;
}

std::string Model::insert_component(const std::string& device_id, const std::string& name, const std::string& kind) {
  std::string id = random_uuid();
  db_.prepare("INSERT INTO components (id, device_id, name, kind) VALUES (?, ?, ?, ?)")
      .bind_all(id, device_id, name, kind)
      .run();
  return id;
}

std::string Model::insert_change_request(const std::string& machine_id, const std::optional<std::string>& external_id,
                                         const std::string& title, const std::string& status) {
  std::string id = random_uuid();
  db_.prepare("INSERT INTO change_requests (id, machine_id, external_id, title, status) VALUES (?, ?, ?, ?, ?)")
      .bind_all(id, machine_id, external_id, title, status)
      .run();
  return id;
}

bool Model::catalogue_empty() {
  std::lock_guard lock(mutex_);
  // Counts machines, not plants, so plants with no machines still count as an empty catalogue.
  auto q = db_.prepare("SELECT COUNT(*) FROM machines");
  q.step();
  return q.integer(0) == 0;
}

Json Model::create_import_target(const std::string& machine_name, const std::string& device_kind) {
  std::lock_guard lock(mutex_);
  // Checked before the transaction opens, so bad input never takes the write lock.
  if (trim_ws(machine_name).empty()) raise(ErrorKind::BadRequest, "Machine name is required");
  if (trim_ws(device_kind).empty()) raise(ErrorKind::BadRequest, "Device kind is required");
  Transaction tx(db_);
  std::string cell_id;
  {
    // Imports go to the first cell under the plant coded IMPORTS. The plant, line and cell are
    // created together on first use.
    auto q = db_.prepare(
        "SELECT ce.id FROM cells ce JOIN lines l ON l.id = ce.line_id JOIN plants p ON p.id = l.plant_id "
        "WHERE p.code = 'IMPORTS' ORDER BY ce.rowid LIMIT 1");
    if (q.step()) cell_id = q.text(0);
  }
  if (cell_id.empty()) {
    std::string plant = insert_plant("IMPORTS", "Desktop Imports", "Local");
    std::string line = insert_line(plant, "IMP", "Imported Projects");
    cell_id = insert_cell(line, "Imports");
  }
  auto count = db_.prepare("SELECT COUNT(*) FROM machines WHERE cell_id = ?");
  count.bind(1, cell_id);
  count.step();
  char code[32];
  // Codes number the cell's machines from one, padded to three digits. With four machines already
  // there, the new one is IMP-005, and past 999 the code grows, as in IMP-1000.
  std::snprintf(code, sizeof code, "IMP-%03lld", static_cast<long long>(count.integer(0) + 1));
  std::string machine_id = insert_machine(cell_id, code, trim_ws(machine_name), "online");
  // The component comes with the first upload, so a failed import leaves no empty component behind.
  std::string device_id = insert_device(machine_id, device_kind, std::nullopt, std::nullopt, std::nullopt);
  tx.commit();
  return Json{{"deviceId", device_id}, {"machineId", machine_id}};
}

Json Model::import_demo_data() {
  std::lock_guard lock(mutex_);
  // The HBW plant marks the demo as present, so a second import changes nothing and reports
  // imported false.
  auto q = db_.prepare("SELECT COUNT(*) FROM plants WHERE code = 'HBW'");
  q.step();
  if (q.integer(0) > 0) return Json{{"imported", false}};
  Transaction tx(db_);
  seed_demo();
  tx.commit();
  // Counts every machine, imported ones included, not only those just seeded.
  auto m = db_.prepare("SELECT COUNT(*) FROM machines");
  m.step();
  return Json{{"imported", true}, {"machines", m.integer(0)}};
}

// ---- blobs, trees, commits ----

std::string Model::store_blob(const std::string& content) {
  // Blobs are keyed by the SHA-256 hex of their bytes, and INSERT OR IGNORE keeps one row per
  // distinct content.
  std::string sha = sha256_hex(content);
  db_.prepare("INSERT OR IGNORE INTO blobs (sha, content) VALUES (?, ?)").bind(1, sha).bind_blob(2, content).run();
  return sha;
}

std::string Model::store_tree(const std::map<std::string, std::string>& path_to_blob) {
  // The tree's id is the digest of its sorted listing, so equal trees share one id.
  std::string listing;
  // Entries come from the map in path order, each as blob sha, space, path and NUL. The same map
  // therefore always gives the same listing and digest.
  for (const auto& [path, blob] : path_to_blob) {
    listing += blob;
    listing += ' ';
    listing += path;
    listing += '\0';
  }
  // Commits with identical file sets share one tree row, which is how upload recognises an
  // unchanged backup.
  std::string sha = sha256_hex(listing);
  db_.prepare("INSERT OR IGNORE INTO trees (sha) VALUES (?)").bind(1, sha).run();
  // changes() is nonzero only when the tree row was new. An existing tree already has its entries,
  // and writing them again would break the (tree_sha, path) key.
  if (db_.changes() > 0) {
    for (const auto& [path, blob] : path_to_blob) {
      db_.prepare("INSERT INTO tree_entries (tree_sha, path, blob_sha) VALUES (?, ?, ?)").bind_all(sha, path, blob).run();
    }
  }
  return sha;
}

// An unknown tree gives an empty map.
std::map<std::string, std::string> Model::tree_entries(const std::string& tree_sha) {
  std::map<std::string, std::string> out;
  auto q = db_.prepare("SELECT path, blob_sha FROM tree_entries WHERE tree_sha = ?");
  q.bind(1, tree_sha);
  while (q.step()) out[q.text(0)] = q.text(1);
  return out;
}

std::map<std::string, std::string> Model::store_files(const std::vector<FileInput>& files) {
  if (files.empty()) raise(ErrorKind::BadRequest, "No files to store");
  // The count is checked before any blob is written. A bad path later in the list leaves blobs
  // behind, which the caller's transaction rolls back when the raise unwinds it.
  if (files.size() > kMaxFiles) raise(ErrorKind::PayloadTooLarge, "Too many files");
  std::map<std::string, std::string> tree;
  for (const auto& f : files) {
    if (!valid_file_path(f.path)) raise(ErrorKind::BadRequest, "Invalid file path: " + f.path);
    // Catches a repeated path before its second blob is stored.
    if (tree.count(f.path)) raise(ErrorKind::BadRequest, "Duplicate file path: " + f.path);
    tree[f.path] = store_blob(f.content);
  }
  return tree;
}

std::optional<std::string> Model::head_of(const std::string& component_id) {
  auto q = db_.prepare("SELECT head_commit_id FROM components WHERE id = ?");
  q.bind(1, component_id);
  // Gives nullopt both for an unknown component and for one with no commits yet.
  if (!q.step()) return std::nullopt;
  return q.optional_text(0);
}

std::pair<std::string, std::int64_t> Model::create_commit(const CommitSpec& spec, const std::string& tree_sha) {
  auto head = head_of(spec.component_id);
  // Numbers continue from the head: a head at version 3 makes this version 4, and a component
  // without a head starts at 1. The head becomes the parent, and the new commit becomes the head
  // in the same transaction as its links, tags and signatures.
  std::int64_t version = 1;
  if (head) {
    auto q = db_.prepare("SELECT version_no FROM commits WHERE id = ?");
    q.bind(1, *head);
    if (q.step()) version = q.integer(0) + 1;
  }
  std::string id = random_uuid();
  db_.prepare(
         "INSERT INTO commits (id, component_id, version_no, parent_id, kind, author_id, reviewer_id, message, "
         "tree_sha, committed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
      .bind_all(id, spec.component_id, version, head, spec.kind, spec.author_id, spec.reviewer_id, spec.message,
                tree_sha, spec.committed_at)
      .run();
  db_.prepare("UPDATE components SET head_commit_id = ? WHERE id = ?").bind_all(id, spec.component_id).run();
  for (const auto& cr : spec.cr_ids) db_.prepare("INSERT INTO cr_commits (cr_id, commit_id) VALUES (?, ?)").bind_all(cr, id).run();
  for (const auto& t : spec.tags) db_.prepare("INSERT INTO tags (commit_id, name) VALUES (?, ?)").bind_all(id, t).run();
  // Each signature gets its own random id.
  for (const auto& [role, at] : spec.signatures) {
    db_.prepare("INSERT INTO signatures (id, commit_id, role_code, signed_at) VALUES (?, ?, ?, ?)")
        .bind_all(random_uuid(), id, role, at)
        .run();
  }
  return {id, version};
}

std::pair<std::string, std::int64_t> Model::add_commit(const CommitSpec& spec) {
  std::vector<FileInput> files;
  // Turns the spec's path and content pairs into FileInput, so they pass the same path and count
  // checks as uploads.
  for (const auto& [p, c] : spec.files) files.push_back({p, c});
  return create_commit(spec, store_tree(store_files(files)));
}

std::string Model::machine_of_component(const std::string& component_id) {
  auto q = db_.prepare("SELECT d.machine_id FROM components c JOIN devices d ON d.id = c.device_id WHERE c.id = ?");
  q.bind(1, component_id);
  // Raises NotFound itself, so callers need no check of their own.
  if (!q.step()) raise(ErrorKind::NotFound, "Component not found");
  return q.text(0);
}

bool Model::cr_active_for_machine(const std::string& cr_id, const std::string& machine_id) {
  auto q = db_.prepare("SELECT status FROM change_requests WHERE id = ? AND machine_id = ?");
  q.bind_all(cr_id, machine_id);
  // False for a change request that does not exist, belongs to another machine, or is neither open
  // nor in progress.
  return q.step() && is_active_status(q.text(0));
}

// ---- components and locks ----

Json Model::list_components() {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  auto q = db_.prepare(
      "SELECT c.id FROM components c JOIN devices d ON d.id = c.device_id JOIN machines m ON m.id = d.machine_id "
      "ORDER BY m.rowid, d.rowid, c.rowid");
  while (q.step()) out.push_back(component_json(q.text(0), true));
  return out;
}

static std::optional<std::string> lock_holder(Database& db, const std::string& component_id, bool& found) {
  auto q = db.prepare("SELECT lock_user_id FROM components WHERE id = ?");
  q.bind(1, component_id);
  // found tells an unknown component from an unlocked one, since both give nullopt.
  found = q.step();
  if (!found) return std::nullopt;
  return q.optional_text(0);
}

Json Model::checkout(const User& user, const std::string& component_id) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  bool found = false;
  auto holder = lock_holder(db_, component_id, found);
  if (!found) raise(ErrorKind::NotFound, "Component not found");
  // A lock the caller already holds passes, so checking out twice succeeds. A holder whose user
  // row is gone is named as another user.
  if (holder && *holder != user.id) {
    Json who = user_ref(holder);
    raise(ErrorKind::Conflict, "Component is already checked out by " +
                                   (who.is_object() ? who["displayName"].get<std::string>() : std::string("another user")));
  }
  db_.prepare("UPDATE components SET lock_user_id = ? WHERE id = ?").bind_all(user.id, component_id).run();
  tx.commit();
  return Json{{"componentId", component_id}, {"lockUser", Json{{"id", user.id}, {"displayName", user.display_name}}}};
}

Json Model::checkin(const User& user, const CheckinInput& in) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  bool found = false;
  auto holder = lock_holder(db_, in.component_id, found);
  if (!found) raise(ErrorKind::NotFound, "Component not found");
  // Lock checks come first. An unlocked component is Forbidden and one locked by someone else is a
  // Conflict, before the message, change request, reviewer or files are looked at.
  if (!holder) raise(ErrorKind::Forbidden, "Component is not checked out — check it out before checking in");
  if (*holder != user.id) {
    Json who = user_ref(holder);
    raise(ErrorKind::Conflict, "Component is checked out by " +
                                   (who.is_object() ? who["displayName"].get<std::string>() : std::string("another user")));
  }
  // The message is stored trimmed; one made only of whitespace is refused.
  std::string message = trim_ws(in.message);
  if (message.empty()) raise(ErrorKind::BadRequest, "Commit message is required");
  // The component exists by now, so this lookup finds the machine whose change requests are
  // eligible.
  std::string machine = machine_of_component(in.component_id);
  if (in.cr_id.empty()) raise(ErrorKind::BadRequest, "A change request is required");
  if (!cr_active_for_machine(in.cr_id, machine))
    raise(ErrorKind::BadRequest, "Change request is not active for this machine");
  // The reviewer is optional; when given, it must be an existing user other than the author.
  if (in.reviewer_id) {
    if (*in.reviewer_id == user.id) raise(ErrorKind::BadRequest, "Reviewer cannot be the author");
    auto q = db_.prepare("SELECT 1 FROM users WHERE id = ?");
    q.bind(1, *in.reviewer_id);
    if (!q.step()) raise(ErrorKind::BadRequest, "Unknown reviewer");
  }
  if (in.files.empty()) raise(ErrorKind::BadRequest, "No files to check in");

  // Files are stored only after every check has passed, and a raise in store_files rolls back with
  // the transaction.
  std::string tree = store_tree(store_files(in.files));
  CommitSpec spec;
  spec.component_id = in.component_id;
  spec.kind = "manual";
  spec.author_id = user.id;
  spec.reviewer_id = in.reviewer_id;
  spec.message = message;
  spec.committed_at = now_ms();
  spec.cr_ids = {in.cr_id};
  // The author's signature carries the commit's own timestamp.
  spec.signatures = {{"author", spec.committed_at}};
  auto [id, version] = create_commit(spec, tree);
  // The lock is released in the same transaction as the commit, so a failure before commit leaves
  // the component checked out.
  db_.prepare("UPDATE components SET lock_user_id = NULL WHERE id = ?").bind(1, in.component_id).run();
  tx.commit();
  return Json{{"versionNo", version}, {"commitId", id}, {"treeSha", tree}};
}

Json Model::list_change_requests(const std::string& machine_id, bool active_only) {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  auto q = db_.prepare("SELECT id, status FROM change_requests WHERE machine_id = ? ORDER BY rowid");
  q.bind(1, machine_id);
  while (q.step()) {
    // The status filter runs here, and change_request_json reads each kept row again by id.
    if (active_only && !is_active_status(q.text(1))) continue;
    out.push_back(change_request_json(q.text(0)));
  }
  return out;
}

// ---- commits ----

namespace {
// list_commits and get_commit read these by position, from 0 for id to 9 for parent_id, so
// reordering them means renumbering both.
const char* kCommitColumns =
    "c.id, c.version_no, c.message, c.kind, c.committed_at, c.tree_sha, c.component_id, c.author_id, c.reviewer_id, "
    "c.parent_id";
}

Json Model::list_commits(const std::string& machine_id, int limit, const std::optional<std::string>& kind) {
  std::lock_guard lock(mutex_);
  // ?1 is used once and ?2 twice; binding NULL to ?2 makes the kind test pass for every row. Rows
  // come newest first, with ties broken by version and then rowid.
  std::string sql = std::string("SELECT ") + kCommitColumns +
                    " FROM commits c JOIN components k ON k.id = c.component_id JOIN devices d ON d.id = k.device_id "
                    "WHERE d.machine_id = ?1 AND (?2 IS NULL OR c.kind = ?2) "
                    "ORDER BY c.committed_at DESC, c.version_no DESC, c.rowid DESC LIMIT ?3";
  auto q = db_.prepare(sql);
  // In SQLite a negative LIMIT means no limit.
  q.bind(1, machine_id).bind(2, kind).bind(3, limit);
  Json items = Json::array();
  while (q.step()) {
    Json item{{"id", q.text(0)},
              {"versionNo", q.integer(1)},
              {"message", q.text(2)},
              {"kind", q.text(3)},
              {"committedAt", tj::date(q.integer(4))},
              {"treeSha", q.text(5)},
              {"component", component_json(q.text(6), false)},
              {"author", user_ref(q.optional_text(7))}};
    // reviewer appears only when set, while author is always present and null when unset.
    if (auto r = q.optional_text(8)) item["reviewer"] = user_ref(r);
    items.push_back(std::move(item));
  }
  return Json{{"items", items}};
}

Json Model::get_commit(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto q = db_.prepare(std::string("SELECT ") + kCommitColumns + " FROM commits c WHERE c.id = ?");
  q.bind(1, id);
  // An unknown id gives JSON null rather than an error, and the caller decides the answer.
  if (!q.step()) return nullptr;
  Json c{{"id", q.text(0)},
         {"versionNo", q.integer(1)},
         {"message", q.text(2)},
         {"kind", q.text(3)},
         {"committedAt", tj::date(q.integer(4))},
         {"treeSha", q.text(5)},
         {"author", user_ref(q.optional_text(7))}};
  if (auto r = q.optional_text(8)) c["reviewer"] = user_ref(r);
  c["component"] = component_json(q.text(6), true);
  // parentCommit is left out for a first version.
  if (auto p = q.optional_text(9)) c["parentCommit"] = commit_ref(p);

  Json crs = Json::array();
  // Change requests follow their own rowid, signatures their time, and tags their rowid.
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
  // Only an auto_backup_drift commit can be acknowledged, and only once: the tag check below turns
  // a second attempt into a Conflict.
  if (q.text(0) != "auto_backup_drift") raise(ErrorKind::BadRequest, "Only drift commits can be acknowledged");
  auto t = db_.prepare("SELECT 1 FROM tags WHERE commit_id = ? AND name = ?");
  t.bind_all(commit_id, kDriftTag);
  if (t.step()) raise(ErrorKind::Conflict, "Drift already acknowledged");
  // Writes three tags: the marker that clears hasDrift, the trimmed reason, and who acknowledged
  // it. A signature with its own time follows.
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
  // found goes unchecked because the component comes from the commit row, whose foreign key
  // requires it.
  bool found = false;
  auto holder = lock_holder(db_, component, found);
  // Restoring is allowed on an unlocked component or one the caller holds, and it leaves the lock
  // as it was.
  if (holder && *holder != user.id) {
    Json who = user_ref(holder);
    raise(ErrorKind::Conflict, "Component is checked out by " +
                                   (who.is_object() ? who["displayName"].get<std::string>() : std::string("another user")));
  }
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
  // The old tree id is reused as it stands, so restoring copies no files. Restoring v2 when the
  // head is v5 makes v6 with v2's tree, the message "Restore to v2" and the tag "restored-from:
  // v2".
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
  // Both ids must exist; the first unknown one raises NotFound naming it.
  std::string from_tree = tree_of(from_id), to_tree = tree_of(to_id);
  auto a = tree_entries(from_tree), b = tree_entries(to_tree);
  Json files = Json::array();
  int added = 0, modified = 0, removed = 0;
  std::map<std::string, int> paths;
  // Each path gets bit 1 when it is in the from tree and bit 2 when it is in the to tree. A value
  // of 1 means removed and 2 means added; 3 is compared by blob sha and listed only when the two
  // differ.
  for (const auto& [p, _] : a) paths[p] |= 1;
  for (const auto& [p, _] : b) paths[p] |= 2;
  // Paths come out in sorted order, and unchanged paths are left out of both files and stats.
  for (const auto& [p, where] : paths) {
    if (where == 1) {
      // a[p] and b[p] are read only on a side known to hold p, so operator[] adds no entries.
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
  // A missing sha raises NotFound, unlike get_commit's null.
  return Json{{"sha", sha}, {"content", q.blob(0)}};
}

Json Model::semantic_diff(const std::optional<std::string>& old_sha, const std::optional<std::string>& new_sha,
                          const std::string& path) {
  std::lock_guard lock(mutex_);
  auto load = [&](const std::optional<std::string>& sha) -> std::optional<std::string> {
    // An absent or empty sha means no file on that side, so an added file has no old text and a
    // removed one no new text.
    if (!sha || sha->empty()) return std::nullopt;
    auto q = db_.prepare("SELECT content FROM blobs WHERE sha = ?");
    q.bind(1, *sha);
    if (!q.step()) raise(ErrorKind::NotFound, "Blob not found: " + *sha);
    return q.blob(0);
  };
  auto old_text = load(old_sha), new_text = load(new_sha);
  Json changes = Json::array();
  // Each change carries a description and whether semantic_diff flags it as dangerous.
  for (const auto& c : devservice::semantic_diff(path, old_text, new_text)) {
    changes.push_back(Json{{"description", c.description}, {"dangerous", c.dangerous}});
  }
  return Json{{"path", path}, {"changes", changes}};
}

// ---- agent upload ----

std::string Model::ensure_component(const std::string& device_id) {
  // A device uses its first component by rowid; on its first upload, one is created and named
  // after the device kind.
  auto q = db_.prepare("SELECT id FROM components WHERE device_id = ? ORDER BY rowid LIMIT 1");
  q.bind(1, device_id);
  if (q.step()) return q.text(0);
  auto d = db_.prepare("SELECT kind FROM devices WHERE id = ?");
  d.bind(1, device_id);
  if (!d.step()) raise(ErrorKind::NotFound, "Device not found");
  return insert_component(device_id, component_name_for(d.text(0)), component_kind_for(d.text(0)));
}

Json Model::upload(const User& user, const UploadInput& in) {
  std::lock_guard lock(mutex_);
  static const std::vector<std::string> kinds = {"baseline", "auto_backup", "migration"};
  // Input is checked before the transaction opens, and the device check below raises NotFound
  // before ensure_component could create anything.
  if (std::find(kinds.begin(), kinds.end(), in.kind) == kinds.end())
    raise(ErrorKind::BadRequest, "Unknown upload kind: " + in.kind);
  if (in.files.empty()) raise(ErrorKind::BadRequest, "No files uploaded");
  Transaction tx(db_);
  {
    auto d = db_.prepare("SELECT 1 FROM devices WHERE id = ?");
    d.bind(1, in.device_id);
    if (!d.step()) raise(ErrorKind::NotFound, "Device not found");
  }
  std::string component = ensure_component(in.device_id);
  // Files are stored before the head is compared, because the comparison needs this tree's id.
  std::string tree = store_tree(store_files(in.files));
  auto head = head_of(component);
  std::string kind = in.kind;
  // Only auto_backup compares with the head: an identical tree confirms it, and a different one
  // becomes an auto_backup_drift commit. Baseline and migration always commit, and an auto_backup
  // on a component with no head becomes version 1.
  if (kind == "auto_backup" && head) {
    auto q = db_.prepare("SELECT tree_sha FROM commits WHERE id = ?");
    q.bind(1, *head);
    q.step();
    if (q.text(0) == tree) {
      // Nothing changed on the machine: the backup confirms the head, no new version.
      tx.commit();
      // The commit above added nothing, since an identical tree means its blobs and tree row were
      // already stored; the reply carries null version and commit.
      return Json{{"fileCount", in.files.size()}, {"versionNo", nullptr}, {"commitId", nullptr}, {"drift", false}};
    }
    kind = "auto_backup_drift";
  }
  CommitSpec spec;
  spec.component_id = component;
  spec.kind = kind;
  spec.author_id = user.id;
  // A given message is kept. Otherwise drift gets a fixed text and other kinds use the kind name,
  // such as "baseline".
  spec.message = in.message.empty() ? (kind == "auto_backup_drift" ? "Drift detected by automatic backup" : in.kind)
                                    : in.message;
  spec.committed_at = now_ms();
  auto [id, version] = create_commit(spec, tree);
  tx.commit();
  // fileCount reports the files received, whether or not a new version was made.
  return Json{{"fileCount", in.files.size()},
              {"versionNo", version},
              {"commitId", id},
              {"drift", kind == "auto_backup_drift"}};
}

}  // namespace devservice
