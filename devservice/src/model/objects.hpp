#pragma once
// Content-addressed blobs and trees. Owns their tables.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database.hpp"
#include "model/types.hpp"
#include "typed_json.hpp"

namespace devservice {

class ObjectStore {
 public:
  explicit ObjectStore(Database& db) : db_(db) {}

  Json blob_content(const std::string& sha);
  // The structured-text comparison of two blobs; either may be none (an added or removed file).
  Json semantic_diff(const std::optional<std::string>& old_sha, const std::optional<std::string>& new_sha,
                     const std::string& path);

  // Under the caller's Access:
  // Stores the files (clean relative paths, each once, at most kMaxFiles) and their tree;
  // gives the tree's id.
  std::string store_tree(Access& db, const std::vector<FileInput>& files);
  // Path → blob id.
  std::map<std::string, std::string> tree_entries(Access& db, const std::string& tree_sha);

 private:
  std::string store_blob(Access& db, const std::string& content);

  Database& db_;
};

}  // namespace devservice
