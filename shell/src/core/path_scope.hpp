#pragma once
// The file-access scope: which paths the file-system commands may touch, and
// the one way the shell opens a path a page names.
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include "shell/grants.hpp"
#include "shell/invocation.hpp"
#include "shell/result.hpp"
#include "shell/service.hpp"

namespace shell {

// Values of the variables that path patterns may start with.
struct PathVars {
  std::string app_data;  // $APPDATA
  std::string home;      // $HOME
  std::string cache;     // $APPCACHE
};

// Folders the user picked in the native folder chooser. Each stays admitted,
// with the entries directly inside it, for the rest of the run.
class ChosenFolders {
 public:
  void admit(const std::string& canonical_folder);
  bool admits(const std::string& canonical_path) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> folders_;
};

// The variables' folders in canonical form, as the paths matched against the
// patterns are: a home folder reached through a link still admits its files.
PathVars canonical_vars(const std::string& app_data, const std::string& home, const std::string& cache);

// Expands a leading variable of a pattern; the expansion is taken literally.
std::string expand_path_pattern(const std::string& pattern, const PathVars& vars);

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset();

 private:
  int fd_ = -1;
};

// Links followed while one path is resolved, as the kernel allows.
inline constexpr int kMaxLinks = 40;

// A path resolved the way it will be opened: component by component from "/",
// each opened without following a link, each link followed by its target's
// text. What the command then opens is opened inside `base` under a name that
// is no link, so it is the very place that was judged.
struct ResolvedPath {
  std::string path;  // canonical: where the path leads, no link, "." or ".." left in it
  UniqueFd base;     // O_PATH descriptor of `base_path`
  std::string base_path;
  // When the path exists: its own name inside `base` (empty for "/", where
  // `base` is the path itself), and `st` describes it (never a link).
  // Otherwise the names below `base` that could not be opened, and why the
  // first of them could not (ENOENT, ENOTDIR, EACCES, ...).
  bool exists = false;
  std::vector<std::string> rest;
  struct stat st {};
  int err = 0;
};

// Resolves `absolute` without judging it. Fails with the errno when the
// resolution does not end (more than kMaxLinks links, hence every loop) or
// passes a /proc link that names an object rather than a path (a process's
// root, cwd, exe, open files, namespaces): such a link is never followed by
// its text, and the kernel would follow it elsewhere.
Result<ResolvedPath> resolve_path(const std::string& absolute);

// The canonical form of an absolute path as resolve_path gives it; empty when
// the path cannot be resolved.
std::string canonical_path(const std::string& absolute);

// What one admitted file call may reach: the file scope its grant carries,
// the variables' folders, and the chooser's folders.
struct FileScope {
  const Scope* global = nullptr;
  const PathVars* vars = nullptr;
  const ChosenFolders* chosen = nullptr;
};

// Admits or refuses a path and gives it resolved. The path is judged by where
// it really leads, and by its own last name (a link named ".x" is refused
// whatever it leads to). A path whose resolution does not end, or that passes
// a /proc link naming an object, is refused. On refusal the text
// "forbidden path: " + the absolute path.
Result<ResolvedPath> judge_path(const FileScope& scope, const std::string& absolute);

// The same as a bare decision: the canonical path when admitted.
Result<std::string> check_path(const Scope* global, const PathVars& vars, const ChosenFolders& chosen,
                               const std::string& absolute);

// Opens what `resolved` names, inside its folder and without following a link
// that may have been put there since. `flags` are open(2) flags.
int open_resolved(const ResolvedPath& resolved, int flags, mode_t mode = 0);

// A regular file opened for reading after the scope admitted it.
struct OpenedFile {
  UniqueFd fd;
  std::string path;  // canonical
  std::uint64_t size = 0;
};

// Opens the regular file `resolved` names for reading, without waiting on a
// pipe. Failure text: "failed to read file at path: " + the path + ": " + the
// system's text.
Result<OpenedFile> open_regular(const ResolvedPath& resolved);

// Opens a regular file for reading when `scope` admits it: judge_path, then
// open_regular, with their failure texts.
Result<OpenedFile> open_for_reading(const FileScope& scope, const std::string& absolute);

// The file-system side's rule on which files a page may reach, shared by the
// file-system commands and by every service that reads files a page names
// (the HTTP client's uploads), so that one rule decides for all of them.
class FileRule {
 public:
  FileRule(const ApplicationContext& app, const Folders& folders, const ChosenFolders& chosen);

  // The scope a file call is judged by, given the global scope its grant carries.
  FileScope scope(const Scope* global) const { return FileScope{global, &vars_, &chosen_}; }
  // Whether `caller` may read files through the file-system commands: the
  // scope its reads are judged by (see open_for_reading), or the grants'
  // refusal.
  Result<FileScope> reads_for(const Caller& caller) const;

 private:
  const ApplicationContext& app_;
  PathVars vars_;
  const ChosenFolders& chosen_;
};

}  // namespace shell
