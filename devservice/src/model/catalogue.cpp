// Plants, lines, cells, machines, devices and change requests; import targets.
#include "model/shared.hpp"

#include <cstdio>

#include "crypto.hpp"

namespace devservice {

Json Model::list_plants() {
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
    if (exclude_user_id && q.text(0) == *exclude_user_id) continue;
    out.push_back(Json{{"id", q.text(0)}, {"displayName", q.text(1)}, {"email", q.text(2)}});
  }
  return out;
}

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
  auto q = db_.prepare("SELECT COUNT(*) FROM machines");
  q.step();
  return q.integer(0) == 0;
}

Json Model::create_import_target(const std::string& machine_name, const std::string& device_kind) {
  std::lock_guard lock(mutex_);
  if (trim_ws(machine_name).empty()) raise(ErrorKind::BadRequest, "Machine name is required");
  if (trim_ws(device_kind).empty()) raise(ErrorKind::BadRequest, "Device kind is required");
  Transaction tx(db_);
  std::string cell_id;
  {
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
  std::snprintf(code, sizeof code, "IMP-%03lld", static_cast<long long>(count.integer(0) + 1));
  std::string machine_id = insert_machine(cell_id, code, trim_ws(machine_name), "online");
  // The component comes with the first upload, so a failed import leaves no empty component behind.
  std::string device_id = insert_device(machine_id, device_kind, std::nullopt, std::nullopt, std::nullopt);
  tx.commit();
  return Json{{"deviceId", device_id}, {"machineId", machine_id}};
}

Json Model::import_demo_data() {
  std::lock_guard lock(mutex_);
  auto q = db_.prepare("SELECT COUNT(*) FROM plants WHERE code = 'HBW'");
  q.step();
  if (q.integer(0) > 0) return Json{{"imported", false}};
  Transaction tx(db_);
  seed_demo();
  tx.commit();
  auto m = db_.prepare("SELECT COUNT(*) FROM machines");
  m.step();
  return Json{{"imported", true}, {"machines", m.integer(0)}};
}

Json Model::list_change_requests(const std::string& machine_id, bool active_only) {
  std::lock_guard lock(mutex_);
  Json out = Json::array();
  auto q = db_.prepare("SELECT id, status FROM change_requests WHERE machine_id = ? ORDER BY rowid");
  q.bind(1, machine_id);
  while (q.step()) {
    if (active_only && !is_active_status(q.text(1))) continue;
    out.push_back(change_request_json(q.text(0)));
  }
  return out;
}

}  // namespace devservice
