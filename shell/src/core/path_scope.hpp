#pragma once
// The file-access scope: which paths the file-system commands may touch.
#include <mutex>
#include <string>
#include <vector>

#include "shell/grants.hpp"
#include "shell/result.hpp"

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

// The process-wide list the dialog service fills and the file-system service reads.
ChosenFolders& chosen_folders();

// The variables' folders in canonical form, as the paths matched against the
// patterns are: a home folder reached through a link still admits its files.
PathVars canonical_vars(const std::string& app_data, const std::string& home, const std::string& cache);

// Expands a leading variable of a pattern; the expansion is taken literally.
std::string expand_path_pattern(const std::string& pattern, const PathVars& vars);

// The canonical form of an absolute path: every link is followed, a dangling
// one too, and "." and ".." are resolved; what does not exist is kept as named.
std::string canonical_path(const std::string& absolute);

// Admits or refuses a path. A path whose last component is a link is judged by
// its own name and by the link's target. On success gives the canonical path
// the command must work on (no link left in it); on refusal the text
// "forbidden path: " + the absolute path.
Result<std::string> check_path(const Scope* global, const PathVars& vars, const ChosenFolders& chosen,
                               const std::string& absolute);

}  // namespace shell
