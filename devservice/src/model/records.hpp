#pragma once
// Records as the client reads them, shared by every store's answers. They read across the
// domains' tables and write nothing; they run under the caller's Access.
#include <optional>
#include <string>

#include "database.hpp"
#include "typed_json.hpp"

namespace devservice::records {

// {id, displayName}, or null.
Json user_ref(Access& db, const std::optional<std::string>& user_id);
// {id, versionNo, treeSha}, or null.
Json commit_ref(Access& db, const std::optional<std::string>& commit_id);
Json device(Access& db, const std::string& device_id, bool with_machine);
Json devices_of(Access& db, const std::string& machine_id);
// The full form adds the device with its machine, the head commit and the lock's holder.
Json component(Access& db, const std::string& component_id, bool full);
Json change_request(Access& db, const std::string& cr_id);

}  // namespace devservice::records
