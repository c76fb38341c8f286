// Accounts: creation, look-up and sign-in.
#include "model/users.hpp"

#include "crypto.hpp"

namespace devservice {

namespace {

// Expects columns 0–3 as id, email, display name and roles text. The roles are parsed without
// throwing, so malformed or non-array text gives no roles. Non-string entries are dropped, so
// ["admin", 3] yields just "admin".
User read_user(Statement& q) {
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

}  // namespace

// Roles are stored as JSON array text, the form read_user parses back. The salt, hash and
// iteration count from hash_password go in separate columns. The insert runs under the caller's
// Access, so it joins the caller's transaction.
std::string UserStore::insert(Access& db, const std::string& email, const std::string& display_name,
                              const std::vector<std::string>& roles, const std::string& password) {
  std::string id = random_uuid();
  PasswordHash h = hash_password(password);
  auto st = db.prepare(
      "INSERT INTO users (id, email, display_name, roles, salt, hash, iterations) VALUES (?, ?, ?, ?, ?, ?, ?)");
  st.bind(1, id).bind(2, email).bind(3, display_name).bind(4, Json(roles).dump());
  st.bind_blob(5, h.salt).bind_blob(6, h.hash).bind(7, h.iterations);
  st.run();
  return id;
}

std::optional<std::string> UserStore::id_by_email(Access& db, const std::string& email) {
  auto q = db.prepare("SELECT id FROM users WHERE email = ?");
  q.bind(1, email);
  if (q.step()) return q.text(0);
  return std::nullopt;
}

bool UserStore::exists(Access& db, const std::string& id) {
  auto q = db.prepare("SELECT 1 FROM users WHERE id = ?");
  q.bind(1, id);
  return q.step();
}

// An account whose email already exists is skipped, so repeated runs add only the missing accounts
// and leave existing passwords and roles as they are. All inserts share one transaction.
void UserStore::ensure_accounts(const std::vector<DemoAccount>& accounts, const std::string& password) {
  Access db = db_.access();
  Transaction tx(db);
  for (const auto& a : accounts) {
    if (!id_by_email(db, a.email)) insert(db, a.email, a.display_name, a.roles, password);
  }
  tx.commit();
}

std::optional<User> UserStore::authenticate(const std::string& email, const std::string& password) {
  std::optional<User> user;
  PasswordHash stored;
  {
    // The Access lives only in this block, so it is released before the password is checked below.
    Access db = db_.access();
    auto q = db.prepare("SELECT id, email, display_name, roles, salt, hash, iterations FROM users WHERE email = ?");
    q.bind(1, email);
    if (q.step()) {
      user = read_user(q);
      // Columns 4–6 are salt, hash and iterations, in the order insert writes them.
      stored = PasswordHash{q.blob(4), q.blob(5), static_cast<int>(q.integer(6))};
    }
  }
  // The slow derivation runs without the database so sign-ins do not stall other requests.
  if (!user) {
    // Spend the same effort for an unknown address so timing does not reveal accounts.
    static const PasswordHash kDecoy = hash_password(to_hex(random_bytes(16)));
    // The decoy is hashed once, on the first unknown address, from random input. Its result is
    // ignored; the call only spends the verification effort.
    verify_password(password, kDecoy);
    return std::nullopt;
  }
  if (!verify_password(password, stored)) return std::nullopt;
  return user;
}

std::optional<User> UserStore::user_by_id(const std::string& id) {
  Access db = db_.access();
  auto q = db.prepare("SELECT id, email, display_name, roles FROM users WHERE id = ?");
  q.bind(1, id);
  if (!q.step()) return std::nullopt;
  return read_user(q);
}

// Lists all users by display name, skipping only the excluded id. With no exclusion, every user is
// returned.
Json UserStore::list_reviewers(const std::optional<std::string>& exclude_user_id) {
  Access db = db_.access();
  Json out = Json::array();
  auto q = db.prepare("SELECT id, display_name, email FROM users ORDER BY display_name");
  while (q.step()) {
    if (exclude_user_id && q.text(0) == *exclude_user_id) continue;
    out.push_back(Json{{"id", q.text(0)}, {"displayName", q.text(1)}, {"email", q.text(2)}});
  }
  return out;
}

}  // namespace devservice
