#pragma once
// Plants, lines, cells, machines, devices and change requests. Owns their tables.
#include <cstdint>
#include <optional>
#include <string>

#include "database.hpp"
#include "typed_json.hpp"

namespace devservice {

class CatalogueStore {
 public:
  explicit CatalogueStore(Database& db) : db_(db) {}

  Json list_plants();
  Json list_machines();
  Json get_machine(const std::string& id);
  Json list_change_requests(const std::string& machine_id, bool active_only);
  // A machine with one device of the given kind, in the cell kept for imports.
  Json create_import_target(const std::string& machine_name, const std::string& device_kind);
  bool empty();

  // Under the caller's Access:
  std::string insert_plant(Access& db, const std::string& code, const std::string& name, const std::string& country);
  std::string insert_line(Access& db, const std::string& plant_id, const std::string& code, const std::string& name);
  std::string insert_cell(Access& db, const std::string& line_id, const std::string& name);
  std::string insert_machine(Access& db, const std::string& cell_id, const std::string& code, const std::string& name,
                             const std::string& status);
  std::string insert_device(Access& db, const std::string& machine_id, const std::string& kind,
                            const std::optional<std::string>& vendor, const std::optional<std::string>& model,
                            const std::optional<std::string>& ip);
  std::string insert_change_request(Access& db, const std::string& machine_id,
                                    const std::optional<std::string>& external_id, const std::string& title,
                                    const std::string& status);
  bool has_plant(Access& db, const std::string& code);
  std::int64_t machine_count(Access& db);
  // The device's kind; none when there is no such device.
  std::optional<std::string> device_kind(Access& db, const std::string& device_id);
  bool cr_active_for_machine(Access& db, const std::string& cr_id, const std::string& machine_id);

 private:
  Json lines_of(Access& db, const std::string& plant_id);
  Json cells_of(Access& db, const std::string& line_id);
  Json machines_of(Access& db, const std::string& cell_id);
  std::string import_cell(Access& db);

  Database& db_;
};

}  // namespace devservice
