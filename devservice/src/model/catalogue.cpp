// Plants, lines, cells, machines, devices and change requests; import targets.
#include "model/catalogue.hpp"

#include <cstdio>

#include "crypto.hpp"
#include "model/records.hpp"
#include "model/shared.hpp"

namespace devservice {

// Takes the lock once and builds the whole tree (plants, lines, cells, machines, devices) while
// this statement is still stepping, so each nested helper runs its own query on the same
// connection under this Access; every level keeps insertion order through rowid.
Json CatalogueStore::list_plants() {
  Access db = db_.access();
  Json plants = Json::array();
  auto q = db.prepare("SELECT id, code, name, country FROM plants ORDER BY rowid");
  while (q.step()) {
    plants.push_back(Json{{"id", q.text(0)},
                          {"code", q.text(1)},
                          {"name", q.text(2)},
                          {"country", q.text(3)},
                          {"lines", lines_of(db, q.text(0))}});
  }
  return plants;
}

// Runs under the caller's Access, so it never locks; a plant with no lines yields an empty array
// rather than a missing key.
Json CatalogueStore::lines_of(Access& db, const std::string& plant_id) {
  Json lines = Json::array();
  auto q = db.prepare("SELECT id, code, name FROM lines WHERE plant_id = ? ORDER BY rowid");
  q.bind(1, plant_id);
  while (q.step()) {
    lines.push_back(
        Json{{"id", q.text(0)}, {"code", q.text(1)}, {"name", q.text(2)}, {"cells", cells_of(db, q.text(0))}});
  }
  return lines;
}

Json CatalogueStore::cells_of(Access& db, const std::string& line_id) {
  Json cells = Json::array();
  auto q = db.prepare("SELECT id, name FROM cells WHERE line_id = ? ORDER BY rowid");
  q.bind(1, line_id);
  while (q.step())
    cells.push_back(Json{{"id", q.text(0)}, {"name", q.text(1)}, {"machines", machines_of(db, q.text(0))}});
  return cells;
}

// Devices come from records::devices_of, so each machine here carries the same device form that
// get_machine returns.
Json CatalogueStore::machines_of(Access& db, const std::string& cell_id) {
  Json machines = Json::array();
  auto q = db.prepare("SELECT id, name, code, status FROM machines WHERE cell_id = ? ORDER BY rowid");
  q.bind(1, cell_id);
  while (q.step()) {
    machines.push_back(Json{{"id", q.text(0)},
                            {"name", q.text(1)},
                            {"code", q.text(2)},
                            {"status", q.text(3)},
                            {"devices", records::devices_of(db, q.text(0))}});
  }
  return machines;
}

// hasDrift is true when any component of any of the machine's devices has a commit of kind
// auto_backup_drift that lacks the tag kDriftTag, which acknowledge_drift adds. The inner joins up
// to plants leave out any machine without a cell, line and plant, and the order is plant, line,
// cell, then machine by insertion.
Json CatalogueStore::list_machines() {
  Access db = db_.access();
  Json out = Json::array();
  auto q = db.prepare(
      "SELECT m.id, m.name, m.code, m.status, EXISTS ("
      "  SELECT 1 FROM commits c JOIN components k ON k.id = c.component_id JOIN devices d ON d.id = k.device_id "
      "  WHERE d.machine_id = m.id AND c.kind = 'auto_backup_drift' "
      "  AND NOT EXISTS (SELECT 1 FROM tags t WHERE t.commit_id = c.id AND t.name = ?)) "
      "FROM machines m JOIN cells ce ON ce.id = m.cell_id JOIN lines l ON l.id = ce.line_id "
      "JOIN plants p ON p.id = l.plant_id ORDER BY p.rowid, l.rowid, ce.rowid, m.rowid");
  // The only placeholder is the tag name inside the NOT EXISTS subquery.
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

// Nests upward, with the plant inside the line inside the cell, the reverse of list_plants, and
// lists only this machine's devices.
Json CatalogueStore::get_machine(const std::string& id) {
  Access db = db_.access();
  auto q = db.prepare(
      "SELECT m.id, m.name, m.code, m.status, ce.id, ce.name, l.id, l.code, l.name, p.id, p.code, p.name, p.country "
      "FROM machines m JOIN cells ce ON ce.id = m.cell_id JOIN lines l ON l.id = ce.line_id "
      "JOIN plants p ON p.id = l.plant_id WHERE m.id = ?");
  q.bind(1, id);
  // An unknown id answers JSON null rather than raising, so the caller decides how to report the
  // absence.
  if (!q.step()) return nullptr;
  Json plant{{"id", q.text(9)}, {"code", q.text(10)}, {"name", q.text(11)}, {"country", q.text(12)}};
  Json line{{"id", q.text(6)}, {"code", q.text(7)}, {"name", q.text(8)}, {"plant", plant}};
  Json cell{{"id", q.text(4)}, {"name", q.text(5)}, {"line", line}};
  return Json{{"id", q.text(0)},     {"name", q.text(1)}, {"code", q.text(2)},
              {"status", q.text(3)}, {"cell", cell},      {"devices", records::devices_of(db, id)}};
}

// Filtering by activity happens here through is_active_status, not in SQL, so "active" follows
// that rule alone. An unknown machine gives an empty array.
Json CatalogueStore::list_change_requests(const std::string& machine_id, bool active_only) {
  Access db = db_.access();
  Json out = Json::array();
  auto q = db.prepare("SELECT id, status FROM change_requests WHERE machine_id = ? ORDER BY rowid");
  q.bind(1, machine_id);
  while (q.step()) {
    // Skipped rows are never built, so records::change_request runs only for the requests that are
    // returned.
    if (active_only && !is_active_status(q.text(1))) continue;
    out.push_back(records::change_request(db, q.text(0)));
  }
  return out;
}

// Counts machines only, so plants, lines or cells without any machine still count as empty.
bool CatalogueStore::empty() {
  Access db = db_.access();
  return machine_count(db) == 0;
}

// Both inputs are checked after trimming, but only the machine name is stored trimmed; the device
// kind is stored exactly as given.
Json CatalogueStore::create_import_target(const std::string& machine_name, const std::string& device_kind) {
  Access db = db_.access();
  if (trim_ws(machine_name).empty()) raise(ErrorKind::BadRequest, "Machine name is required");
  if (trim_ws(device_kind).empty()) raise(ErrorKind::BadRequest, "Device kind is required");
  // The import cell, machine and device are written together, so a throw before commit leaves no
  // half-made import, not even a new IMPORTS plant.
  Transaction tx(db);
  std::string cell_id = import_cell(db);
  // The count is taken inside the transaction after import_cell, so a cell made just now counts
  // zero machines.
  auto count = db.prepare("SELECT COUNT(*) FROM machines WHERE cell_id = ?");
  count.bind(1, cell_id);
  count.step();
  char code[32];
  // The code is the machine count in the import cell plus one, padded to three digits: with 4
  // machines already there it becomes "IMP-005", and past 999 it grows to "IMP-1000", which still
  // fits the buffer.
  std::snprintf(code, sizeof code, "IMP-%03lld", static_cast<long long>(count.integer(0) + 1));
  std::string machine_id = insert_machine(db, cell_id, code, trim_ws(machine_name), "online");
  // The component comes with the first upload, so a failed import leaves no empty component behind.
  std::string device_id = insert_device(db, machine_id, device_kind, std::nullopt, std::nullopt, std::nullopt);
  tx.commit();
  return Json{{"deviceId", device_id}, {"machineId", machine_id}};
}

// The cell imported machines go to, made with its plant and line on the first import.
std::string CatalogueStore::import_cell(Access& db) {
  // Only the first cell by rowid under a plant coded IMPORTS is reused, even if that plant has
  // more lines or cells.
  auto q = db.prepare(
      "SELECT ce.id FROM cells ce JOIN lines l ON l.id = ce.line_id JOIN plants p ON p.id = l.plant_id "
      "WHERE p.code = 'IMPORTS' ORDER BY ce.rowid LIMIT 1");
  if (q.step()) return q.text(0);
  // Created under the caller's transaction, so it is undone together with the rest of a failed
  // import.
  std::string plant = insert_plant(db, "IMPORTS", "Desktop Imports", "Local");
  std::string line = insert_line(db, plant, "IMP", "Imported Projects");
  return insert_cell(db, line, "Imports");
}

// Each insert helper makes a fresh random UUID as the id and returns it, so callers link the next
// level by that id.
std::string CatalogueStore::insert_plant(Access& db, const std::string& code, const std::string& name,
                                         const std::string& country) {
  std::string id = random_uuid();
  db.prepare("INSERT INTO plants (id, code, name, country) VALUES (?, ?, ?, ?)")
      .bind_all(id, code, name, country)
      .run();
  return id;
}

std::string CatalogueStore::insert_line(Access& db, const std::string& plant_id, const std::string& code,
                                        const std::string& name) {
  std::string id = random_uuid();
  db.prepare("INSERT INTO lines (id, plant_id, code, name) VALUES (?, ?, ?, ?)")
      .bind_all(id, plant_id, code, name)
      .run();
  return id;
}

std::string CatalogueStore::insert_cell(Access& db, const std::string& line_id, const std::string& name) {
  std::string id = random_uuid();
  db.prepare("INSERT INTO cells (id, line_id, name) VALUES (?, ?, ?)").bind_all(id, line_id, name).run();
  return id;
}

std::string CatalogueStore::insert_machine(Access& db, const std::string& cell_id, const std::string& code,
                                           const std::string& name, const std::string& status) {
  std::string id = random_uuid();
  db.prepare("INSERT INTO machines (id, cell_id, code, name, status) VALUES (?, ?, ?, ?, ?)")
      .bind_all(id, cell_id, code, name, status)
      .run();
  return id;
}

// Vendor, model and address are optional and are passed to bind_all as they are;
// create_import_target gives none of them.
std::string CatalogueStore::insert_device(Access& db, const std::string& machine_id, const std::string& kind,
                                          const std::optional<std::string>& vendor,
                                          const std::optional<std::string>& model,
                                          const std::optional<std::string>& ip) {
  std::string id = random_uuid();
  db.prepare("INSERT INTO devices (id, machine_id, kind, vendor, model, ip_address) VALUES (?, ?, ?, ?, ?, ?)")
      .bind_all(id, machine_id, kind, vendor, model, ip)
      .run();
  return id;
}

std::string CatalogueStore::insert_change_request(Access& db, const std::string& machine_id,
                                                  const std::optional<std::string>& external_id,
                                                  const std::string& title, const std::string& status) {
  std::string id = random_uuid();
  db.prepare("INSERT INTO change_requests (id, machine_id, external_id, title, status) VALUES (?, ?, ?, ?, ?)")
      .bind_all(id, machine_id, external_id, title, status)
      .run();
  return id;
}

// True as soon as one plant with that code exists; the code is not required to be unique here.
bool CatalogueStore::has_plant(Access& db, const std::string& code) {
  auto q = db.prepare("SELECT 1 FROM plants WHERE code = ?");
  q.bind(1, code);
  return q.step();
}

std::int64_t CatalogueStore::machine_count(Access& db) {
  auto q = db.prepare("SELECT COUNT(*) FROM machines");
  q.step();
  return q.integer(0);
}

// ensure_component uses this to name a device's first component and to raise NotFound for an
// unknown device.
std::optional<std::string> CatalogueStore::device_kind(Access& db, const std::string& device_id) {
  auto q = db.prepare("SELECT kind FROM devices WHERE id = ?");
  q.bind(1, device_id);
  if (!q.step()) return std::nullopt;
  return q.text(0);
}

// False in three cases alike: no such request, a request of another machine, or a status that
// is_active_status rejects.
bool CatalogueStore::cr_active_for_machine(Access& db, const std::string& cr_id, const std::string& machine_id) {
  auto q = db.prepare("SELECT status FROM change_requests WHERE id = ? AND machine_id = ?");
  q.bind_all(cr_id, machine_id);
  return q.step() && is_active_status(q.text(0));
}

}  // namespace devservice
