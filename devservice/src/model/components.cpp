// Components and their locks: listing, checkout, heads.
#include "model/components.hpp"

#include "crypto.hpp"
#include "model/records.hpp"
#include "model/shared.hpp"

namespace devservice {

namespace {

// Known device kinds get fixed names; any other kind gets its own text plus " Program", e.g.
// "vision" becomes "vision Program".
std::string component_name_for(const std::string& device_kind) {
  if (device_kind == "plc") return "PLC Program";
  if (device_kind == "hmi") return "HMI Project";
  if (device_kind == "robot") return "Robot Program";
  return device_kind + " Program";
}

// Same mapping as the name, but as an identifier: "vision" becomes "vision_program".
std::string component_kind_for(const std::string& device_kind) {
  if (device_kind == "plc") return "plc_program";
  if (device_kind == "hmi") return "hmi_project";
  if (device_kind == "robot") return "robot_program";
  return device_kind + "_program";
}

}  // namespace

Json ComponentStore::list_components() {
  Access db = db_.access();
  Json out = Json::array();
  // Components are ordered by machine, then device, then component insertion; a component whose
  // device has no machine is left out by the joins.
  auto q = db.prepare(
      "SELECT c.id FROM components c JOIN devices d ON d.id = c.device_id JOIN machines m ON m.id = d.machine_id "
      "ORDER BY m.rowid, d.rowid, c.rowid");
  while (q.step()) out.push_back(records::component(db, q.text(0), true));
  return out;
}

Json ComponentStore::checkout(const User& user, const std::string& component_id) {
  Access db = db_.access();
  Transaction tx(db);
  // An unknown component raises NotFound here, before any update. Checking out a component the
  // same user already holds passes and simply rewrites the same lock.
  refuse_foreign_lock(db, user, lock_holder(db, component_id), "Component is already checked out by ");
  db.prepare("UPDATE components SET lock_user_id = ? WHERE id = ?").bind_all(user.id, component_id).run();
  tx.commit();
  return Json{{"componentId", component_id}, {"lockUser", Json{{"id", user.id}, {"displayName", user.display_name}}}};
}

// Raising for a missing component, and returning none only for an unlocked one, keeps "not found"
// apart from "free".
std::optional<std::string> ComponentStore::lock_holder(Access& db, const std::string& component_id) {
  auto q = db.prepare("SELECT lock_user_id FROM components WHERE id = ?");
  q.bind(1, component_id);
  if (!q.step()) raise(ErrorKind::NotFound, "Component not found");
  return q.optional_text(0);
}

// Returns quietly when nobody or the user holds the lock; otherwise raises a Conflict naming the
// holder, or "another user" when the holder's record does not resolve to an object.
void ComponentStore::refuse_foreign_lock(Access& db, const User& user, const std::optional<std::string>& holder,
                                         const std::string& wording) {
  if (!holder || *holder == user.id) return;
  Json who = records::user_ref(db, holder);
  raise(ErrorKind::Conflict,
        wording + (who.is_object() ? who["displayName"].get<std::string>() : std::string("another user")));
}

// Clears the lock whoever holds it; callers must check the holder first if that matters.
void ComponentStore::release_lock(Access& db, const std::string& component_id) {
  db.prepare("UPDATE components SET lock_user_id = NULL WHERE id = ?").bind(1, component_id).run();
}

// None covers both a missing component and one that has no head yet.
std::optional<std::string> ComponentStore::head_of(Access& db, const std::string& component_id) {
  auto q = db.prepare("SELECT head_commit_id FROM components WHERE id = ?");
  q.bind(1, component_id);
  if (!q.step()) return std::nullopt;
  return q.optional_text(0);
}

void ComponentStore::set_head(Access& db, const std::string& component_id, const std::string& commit_id) {
  db.prepare("UPDATE components SET head_commit_id = ? WHERE id = ?").bind_all(commit_id, component_id).run();
}

std::string ComponentStore::machine_of(Access& db, const std::string& component_id) {
  auto q = db.prepare("SELECT d.machine_id FROM components c JOIN devices d ON d.id = c.device_id WHERE c.id = ?");
  q.bind(1, component_id);
  if (!q.step()) raise(ErrorKind::NotFound, "Component not found");
  return q.text(0);
}

// Reuses the device's first component by rowid, and otherwise creates one named after the device
// kind under the caller's transaction, which is how an import's component first appears with the
// upload.
std::string ComponentStore::ensure_component(Access& db, const std::string& device_id) {
  auto q = db.prepare("SELECT id FROM components WHERE device_id = ? ORDER BY rowid LIMIT 1");
  q.bind(1, device_id);
  if (q.step()) return q.text(0);
  auto kind = catalogue_.device_kind(db, device_id);
  if (!kind) raise(ErrorKind::NotFound, "Device not found");
  return insert(db, device_id, component_name_for(*kind), component_kind_for(*kind));
}

std::string ComponentStore::insert(Access& db, const std::string& device_id, const std::string& name,
                                   const std::string& kind) {
  std::string id = random_uuid();
  db.prepare("INSERT INTO components (id, device_id, name, kind) VALUES (?, ?, ?, ?)")
      .bind_all(id, device_id, name, kind)
      .run();
  return id;
}

}  // namespace devservice
