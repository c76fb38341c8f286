// Content-addressed blobs and trees, their contents and comparison.
#include "model/objects.hpp"

#include "crypto.hpp"
#include "model/shared.hpp"
#include "semantic_diff.hpp"

namespace devservice {

namespace {

// Relative paths only: no empty, "." or ".." components, no leading "/", no backslash or NUL.
bool valid_file_path(const std::string& path) {
  // Leading or trailing slashes are rejected here. This is why the loop below can treat every
  // part, including the last, as non-empty.
  if (path.empty() || path.front() == '/' || path.back() == '/') return false;
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  // Using <= lets the final part after the last slash be checked. For "a/b" the parts are "a" then
  // "b", and start ends at size+1. For "a//b" an empty part is found and the path is rejected.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// Empty result when no blob has this digest.
std::optional<std::string> blob(Access& db, const std::string& sha) {
  auto q = db.prepare("SELECT content FROM blobs WHERE sha = ?");
  q.bind(1, sha);
  if (!q.step()) return std::nullopt;
  return q.blob(0);
}

}  // namespace

std::string ObjectStore::store_blob(Access& db, const std::string& content) {
  std::string sha = sha256_hex(content);
  // Equal content hashes to the same id, so INSERT OR IGNORE keeps one copy of it.
  db.prepare("INSERT OR IGNORE INTO blobs (sha, content) VALUES (?, ?)").bind(1, sha).bind_blob(2, content).run();
  return sha;
}

std::string ObjectStore::store_tree(Access& db, const std::vector<FileInput>& files) {
  // Paths are checked one by one as their blobs are stored. A later bad or duplicate path raises
  // after earlier blobs have been written.
  if (files.empty()) raise(ErrorKind::BadRequest, "No files to store");
  if (files.size() > kMaxFiles) raise(ErrorKind::PayloadTooLarge, "Too many files");
  std::map<std::string, std::string> path_to_blob;
  for (const auto& f : files) {
    if (!valid_file_path(f.path)) raise(ErrorKind::BadRequest, "Invalid file path: " + f.path);
    if (path_to_blob.count(f.path)) raise(ErrorKind::BadRequest, "Duplicate file path: " + f.path);
    path_to_blob[f.path] = store_blob(db, f.content);
  }
  // The tree's id is the digest of its sorted listing, so equal trees share one id.
  std::string listing;
  // std::map iterates in path order, so the same files given in any order give the same listing
  // and id. The NUL separator ends each entry, since the path check rules NUL out of paths.
  for (const auto& [path, blob] : path_to_blob) {
    listing += blob;
    listing += ' ';
    listing += path;
    listing += '\0';
  }
  std::string sha = sha256_hex(listing);
  db.prepare("INSERT OR IGNORE INTO trees (sha) VALUES (?)").bind(1, sha).run();
  // Entries are written only when the tree row is new. An existing id already has its entries, and
  // re-inserting them would clash with the (tree_sha, path) key.
  if (db.changes() > 0) {
    for (const auto& [path, blob] : path_to_blob) {
      db.prepare("INSERT INTO tree_entries (tree_sha, path, blob_sha) VALUES (?, ?, ?)")
          .bind_all(sha, path, blob)
          .run();
    }
  }
  return sha;
}

std::map<std::string, std::string> ObjectStore::tree_entries(Access& db, const std::string& tree_sha) {
  std::map<std::string, std::string> out;
  auto q = db.prepare("SELECT path, blob_sha FROM tree_entries WHERE tree_sha = ?");
  q.bind(1, tree_sha);
  while (q.step()) out[q.text(0)] = q.text(1);
  return out;
}

Json ObjectStore::blob_content(const std::string& sha) {
  // Opens its own Access, unlike the store_tree and tree_entries members, which use the caller's.
  Access db = db_.access();
  auto content = blob(db, sha);
  if (!content) raise(ErrorKind::NotFound, "Blob not found");
  return Json{{"sha", sha}, {"content", *content}};
}

Json ObjectStore::semantic_diff(const std::optional<std::string>& old_sha, const std::optional<std::string>& new_sha,
                                const std::string& path) {
  std::optional<std::string> old_text, new_text;
  {
    // The Access is scoped to the loading, so it is released before the diff runs.
    Access db = db_.access();
    auto load = [&](const std::optional<std::string>& sha) -> std::optional<std::string> {
      // An empty id counts as no file, like a missing one. An id that is given but not stored
      // raises NotFound.
      if (!sha || sha->empty()) return std::nullopt;
      auto content = blob(db, *sha);
      if (!content) raise(ErrorKind::NotFound, "Blob not found: " + *sha);
      return content;
    };
    old_text = load(old_sha);
    new_text = load(new_sha);
  }
  Json changes = Json::array();
  // Each change carries its text and whether the diff flagged it as dangerous.
  for (const auto& c : devservice::semantic_diff(path, old_text, new_text)) {
    changes.push_back(Json{{"description", c.description}, {"dangerous", c.dangerous}});
  }
  return Json{{"path", path}, {"changes", changes}};
}

}  // namespace devservice
