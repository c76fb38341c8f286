// The agent's upload: a new version of a device's component, drift when a backup differs.
#include "model/shared.hpp"

#include <algorithm>

namespace devservice {

namespace {

// Each of the three known device kinds gets a fixed display name. Any other kind yields the kind
// followed by " Program", so "drive" gives "drive Program".
std::string component_name_for(const std::string& device_kind) {
  if (device_kind == "plc") return "PLC Program";
  if (device_kind == "hmi") return "HMI Project";
  if (device_kind == "robot") return "Robot Program";
  return device_kind + " Program";
}

// The stored kind uses the same fallback: the three known kinds map to fixed values, and any other
// kind gets "_program" appended, so "drive" becomes "drive_program".
std::string component_kind_for(const std::string& device_kind) {
  if (device_kind == "plc") return "plc_program";
  if (device_kind == "hmi") return "hmi_project";
  if (device_kind == "robot") return "robot_program";
  return device_kind + "_program";
}

}  // namespace

// Returns the device's oldest component by rowid, so repeated uploads always land on the same
// component. A component is created only when the device has none; that path reads the device's
// kind and raises NotFound for an unknown device.
std::string Model::ensure_component(const std::string& device_id) {
  auto q = db_.prepare("SELECT id FROM components WHERE device_id = ? ORDER BY rowid LIMIT 1");
  q.bind(1, device_id);
  if (q.step()) return q.text(0);
  auto d = db_.prepare("SELECT kind FROM devices WHERE id = ?");
  d.bind(1, device_id);
  if (!d.step()) raise(ErrorKind::NotFound, "Device not found");
  return insert_component(device_id, component_name_for(d.text(0)), component_kind_for(d.text(0)));
}

// Holds mutex_ for the whole call, so uploads through this Model run one after another. The kind
// and the file list are checked before the transaction opens.
Json Model::upload(const User& user, const UploadInput& in) {
  std::lock_guard lock(mutex_);
  static const std::vector<std::string> kUploadKinds = {"baseline", "auto_backup", "migration"};
  if (std::find(kUploadKinds.begin(), kUploadKinds.end(), in.kind) == kUploadKinds.end())
    raise(ErrorKind::BadRequest, "Unknown upload kind: " + in.kind);
  if (in.files.empty()) raise(ErrorKind::BadRequest, "No files uploaded");
  Transaction tx(db_);
  {
    auto d = db_.prepare("SELECT 1 FROM devices WHERE id = ?");
    d.bind(1, in.device_id);
    if (!d.step()) raise(ErrorKind::NotFound, "Device not found");
  }
  std::string component = ensure_component(in.device_id);
  std::string tree = store_tree(store_files(in.files));
  auto head = head_of(component);
  std::string kind = in.kind;
  // Only an automatic backup of a component that already has a head is compared. A first backup, a
  // baseline or a migration always creates a version.
  if (kind == "auto_backup" && head) {
    auto q = db_.prepare("SELECT tree_sha FROM commits WHERE id = ?");
    q.bind(1, *head);
    q.step();
    // The backup counts as unchanged only when the head commit's tree_sha equals the tree string
    // just built from the uploaded files.
    if (q.text(0) == tree) {
      // Nothing changed on the machine: the backup confirms the head, no new version.
      tx.commit();
      return Json{{"fileCount", in.files.size()}, {"versionNo", nullptr}, {"commitId", nullptr}, {"drift", false}};
    }
    // A backup that differs from the head is recorded as a drift version. It is flagged in the
    // answer and gets its own default message.
    kind = "auto_backup_drift";
  }
  CommitSpec spec;
  spec.component_id = component;
  spec.kind = kind;
  spec.author_id = user.id;
  // An empty message falls back to the drift text or to the raw kind. A baseline upload without a
  // message is stored with the message "baseline".
  spec.message = in.message.empty() ? (kind == "auto_backup_drift" ? "Drift detected by automatic backup" : in.kind)
                                    : in.message;
  spec.committed_at = now_ms();
  auto [id, version] = create_commit(spec, tree);
  // The transaction is committed only after the version has been written. Any raise above leaves
  // it uncommitted.
  tx.commit();
  return Json{{"fileCount", in.files.size()},
              {"versionNo", version},
              {"commitId", id},
              {"drift", kind == "auto_backup_drift"}};
}

}  // namespace devservice
