// Records as the client reads them, shared by every store's answers.
#include "model/records.hpp"

namespace devservice::records {

// Null both when no id is given and when no user has that id.
Json user_ref(Access& db, const std::optional<std::string>& user_id) {
  if (!user_id) return nullptr;
  auto q = db.prepare("SELECT id, display_name FROM users WHERE id = ?");
  q.bind(1, *user_id);
  if (!q.step()) return nullptr;
  return Json{{"id", q.text(0)}, {"displayName", q.text(1)}};
}

Json commit_ref(Access& db, const std::optional<std::string>& commit_id) {
  if (!commit_id) return nullptr;
  // A missing commit also gives null.
  auto q = db.prepare("SELECT id, version_no, tree_sha FROM commits WHERE id = ?");
  q.bind(1, *commit_id);
  if (!q.step()) return nullptr;
  return Json{{"id", q.text(0)}, {"versionNo", q.integer(1)}, {"treeSha", q.text(2)}};
}

Json device(Access& db, const std::string& device_id, bool with_machine) {
  // The inner join means a device whose machine row is missing gives null, as an unknown id does.
  auto q = db.prepare(
      "SELECT d.id, d.kind, d.vendor, d.model, d.ip_address, m.id, m.name, m.code, m.status "
      "FROM devices d JOIN machines m ON m.id = d.machine_id WHERE d.id = ?");
  q.bind(1, device_id);
  if (!q.step()) return nullptr;
  // vendor, model and ip_address are nullable columns, so a NULL becomes JSON null rather than
  // text.
  auto opt = [&](int c) -> Json { return q.is_null(c) ? Json(nullptr) : Json(q.text(c)); };
  Json d{{"id", q.text(0)}, {"kind", q.text(1)}, {"vendor", opt(2)}, {"model", opt(3)}, {"ipAddress", opt(4)}};
  if (with_machine) {
    d["machine"] = Json{{"id", q.text(5)}, {"name", q.text(6)}, {"code", q.text(7)}, {"status", q.text(8)}};
  }
  return d;
}

Json devices_of(Access& db, const std::string& machine_id) {
  Json out = Json::array();
  // Devices come in rowid order, each read again through device() without its machine.
  auto q = db.prepare("SELECT id FROM devices WHERE machine_id = ? ORDER BY rowid");
  q.bind(1, machine_id);
  while (q.step()) out.push_back(device(db, q.text(0), false));
  return out;
}

Json component(Access& db, const std::string& component_id, bool full) {
  // Column 4 is the lock holder and column 5 the head commit. The full form reads them in the
  // other order.
  auto q = db.prepare("SELECT id, name, kind, device_id, lock_user_id, head_commit_id FROM components WHERE id = ?");
  q.bind(1, component_id);
  if (!q.step()) return nullptr;
  Json c{{"id", q.text(0)}, {"name", q.text(1)}, {"kind", q.text(2)}};
  if (full) {
    c["device"] = device(db, q.text(3), true);
    c["headCommit"] = commit_ref(db, q.optional_text(5));
    c["lockUser"] = user_ref(db, q.optional_text(4));
  }
  return c;
}

Json change_request(Access& db, const std::string& cr_id) {
  auto q = db.prepare("SELECT id, external_id, title, status, machine_id FROM change_requests WHERE id = ?");
  q.bind(1, cr_id);
  if (!q.step()) return nullptr;
  return Json{{"id", q.text(0)},
              {"externalId", q.is_null(1) ? Json(nullptr) : Json(q.text(1))},
              {"title", q.text(2)},
              {"status", q.text(3)},
              {"machineId", q.text(4)}};
}

}  // namespace devservice::records
