#pragma once
// The key-value store's file: one JSON object, two-space indent, no final newline.
#include <string>

#include "shell/invocation.hpp"
#include "shell/result.hpp"

namespace shell {

// A missing, unreadable or damaged file (not a JSON object) reads as empty.
Json read_store_file(const std::string& path);

// Writes the whole file, creating missing folders; both are private to the
// user (private_files.hpp), an old file of wider mode included. The text goes
// to a temporary file in the same folder, which is flushed to disk and then
// renamed over the old file: a crash mid-write leaves the old or the new file
// whole.
Result<void> write_store_file(const std::string& path, const Json& data);

std::string store_file_text(const Json& data);

// Removes the temporary files that saves of this store file left when their
// process died mid-save. A file of a process that still runs (another
// instance of the program) is left alone; this process's own are stale
// because no save of a store runs before the store has loaded.
void remove_stale_save_files(const std::string& path);

}  // namespace shell
