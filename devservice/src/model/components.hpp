#pragma once
// Components of devices: their locks (checkout) and their head versions. Owns the components table.
#include <optional>
#include <string>

#include "database.hpp"
#include "model/catalogue.hpp"
#include "model/types.hpp"
#include "typed_json.hpp"

namespace devservice {

class ComponentStore {
 public:
  ComponentStore(Database& db, CatalogueStore& catalogue) : db_(db), catalogue_(catalogue) {}

  Json list_components();
  Json checkout(const User& user, const std::string& component_id);

  // Under the caller's Access:
  // The lock's holder, if any; NOT_FOUND "Component not found" when there is no such component.
  std::optional<std::string> lock_holder(Access& db, const std::string& component_id);
  // CONFLICT naming the holder, `wording` first, when someone other than `user` holds the lock.
  void refuse_foreign_lock(Access& db, const User& user, const std::optional<std::string>& holder,
                           const std::string& wording);
  void release_lock(Access& db, const std::string& component_id);
  std::optional<std::string> head_of(Access& db, const std::string& component_id);
  void set_head(Access& db, const std::string& component_id, const std::string& commit_id);
  // The machine the component's device belongs to; NOT_FOUND "Component not found" without one.
  std::string machine_of(Access& db, const std::string& component_id);
  // The device's first component, made (named after the device's kind) when it has none;
  // NOT_FOUND "Device not found" when there is no such device.
  std::string ensure_component(Access& db, const std::string& device_id);
  std::string insert(Access& db, const std::string& device_id, const std::string& name, const std::string& kind);

 private:
  Database& db_;
  CatalogueStore& catalogue_;
};

}  // namespace devservice
