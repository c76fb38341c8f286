// Content-addressed blobs and trees, and the writing of commits.
#include "model/shared.hpp"

#include "crypto.hpp"

namespace devservice {

namespace {

// Relative paths only: no empty, "." or ".." components, no leading "/", no backslash or NUL.
bool valid_file_path(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string Model::store_blob(const std::string& content) {
  std::string sha = sha256_hex(content);
  // Identical content maps to one row, whoever stores it.
  db_.prepare("INSERT OR IGNORE INTO blobs (sha, content) VALUES (?, ?)").bind(1, sha).bind_blob(2, content).run();
  return sha;
}

// The map is already keyed by path, so the listing is in path order. Equal sets of files therefore
// give one tree id.
std::string Model::store_tree(const std::map<std::string, std::string>& path_to_blob) {
  // The tree's id is the digest of its sorted listing, so equal trees share one id.
  std::string listing;
  for (const auto& [path, blob] : path_to_blob) {
    listing += blob;
    listing += ' ';
    listing += path;
    listing += '\0';
  }
  std::string sha = sha256_hex(listing);
  db_.prepare("INSERT OR IGNORE INTO trees (sha) VALUES (?)").bind(1, sha).run();
  // Entries are written only for a newly inserted tree. A tree with that id already has them.
  if (db_.changes() > 0) {
    for (const auto& [path, blob] : path_to_blob) {
      db_.prepare("INSERT INTO tree_entries (tree_sha, path, blob_sha) VALUES (?, ?, ?)").bind_all(sha, path, blob).run();
    }
  }
  return sha;
}

std::map<std::string, std::string> Model::tree_entries(const std::string& tree_sha) {
  std::map<std::string, std::string> out;
  auto q = db_.prepare("SELECT path, blob_sha FROM tree_entries WHERE tree_sha = ?");
  q.bind(1, tree_sha);
  while (q.step()) out[q.text(0)] = q.text(1);
  return out;
}

// Validates every path and stores each blob. The result is the path-to-blob map that store_tree
// hashes. Empty input, too many files, a bad path or a repeated path raises before a tree is
// written.
std::map<std::string, std::string> Model::store_files(const std::vector<FileInput>& files) {
  if (files.empty()) raise(ErrorKind::BadRequest, "No files to store");
  if (files.size() > kMaxFiles) raise(ErrorKind::PayloadTooLarge, "Too many files");
  std::map<std::string, std::string> tree;
  for (const auto& f : files) {
    if (!valid_file_path(f.path)) raise(ErrorKind::BadRequest, "Invalid file path: " + f.path);
    if (tree.count(f.path)) raise(ErrorKind::BadRequest, "Duplicate file path: " + f.path);
    tree[f.path] = store_blob(f.content);
  }
  return tree;
}

// Empty both when the component does not exist and when it has no commit yet.
std::optional<std::string> Model::head_of(const std::string& component_id) {
  auto q = db_.prepare("SELECT head_commit_id FROM components WHERE id = ?");
  q.bind(1, component_id);
  if (!q.step()) return std::nullopt;
  return q.optional_text(0);
}

std::pair<std::string, std::int64_t> Model::create_commit(const CommitSpec& spec, const std::string& tree_sha) {
  // The new commit's parent is the current head, and its version is one past the head's. With no
  // head it is version 1, so a third commit gets version 3.
  auto head = head_of(spec.component_id);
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
  // The new commit becomes the head, so the next call numbers from it.
  db_.prepare("UPDATE components SET head_commit_id = ? WHERE id = ?").bind_all(id, spec.component_id).run();
  // CR links, tags and signatures are written only after the commit row exists, since each refers
  // to its id. Each signature gets its own id.
  for (const auto& cr : spec.cr_ids) db_.prepare("INSERT INTO cr_commits (cr_id, commit_id) VALUES (?, ?)").bind_all(cr, id).run();
  for (const auto& t : spec.tags) db_.prepare("INSERT INTO tags (commit_id, name) VALUES (?, ?)").bind_all(id, t).run();
  for (const auto& [role, at] : spec.signatures) {
    db_.prepare("INSERT INTO signatures (id, commit_id, role_code, signed_at) VALUES (?, ?, ?, ?)")
        .bind_all(random_uuid(), id, role, at)
        .run();
  }
  return {id, version};
}

std::pair<std::string, std::int64_t> Model::add_commit(const CommitSpec& spec) {
  std::vector<FileInput> files;
  for (const auto& [p, c] : spec.files) files.push_back({p, c});
  // Files are stored first, then the tree, then the commit pointing at that tree.
  return create_commit(spec, store_tree(store_files(files)));
}

std::string Model::machine_of_component(const std::string& component_id) {
  auto q = db_.prepare("SELECT d.machine_id FROM components c JOIN devices d ON d.id = c.device_id WHERE c.id = ?");
  q.bind(1, component_id);
  // A component whose device is missing fails like an unknown component.
  if (!q.step()) raise(ErrorKind::NotFound, "Component not found");
  return q.text(0);
}

bool Model::cr_active_for_machine(const std::string& cr_id, const std::string& machine_id) {
  auto q = db_.prepare("SELECT status FROM change_requests WHERE id = ? AND machine_id = ?");
  q.bind_all(cr_id, machine_id);
  // False when the request is unknown, belongs to another machine, or is neither open nor in
  // progress.
  return q.step() && is_active_status(q.text(0));
}

}  // namespace devservice
