/*
 * Decides which paths the file commands may reach and opens them so the object opened is the one
 * that was judged. resolve walks a path from "/" one name at a time with openat(O_PATH |
 * O_NOFOLLOW), expanding each link from its own text; it yields the canonical path, a descriptor
 * of the deepest existing folder, and the names left below it. judge_path matches the canonical
 * path, and the path's own last name, against the grant's deny and allow patterns and the chosen
 * folders. open_resolved then opens inside that folder with O_NOFOLLOW, so a link put there after
 * judging is not followed.
 */
#include "path_scope.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "admission.hpp"
#include "glob.hpp"
#include "shell/context.hpp"

namespace shell {

void ChosenFolders::admit(const std::string& folder) {
  // Duplicates are skipped below, so each folder is stored once.
  if (folder.empty()) return;  // a folder that cannot be resolved admits nothing
  std::lock_guard lock(mutex_);
  for (const auto& f : folders_)
    if (f == folder) return;
  folders_.push_back(folder);
}

bool ChosenFolders::admits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  for (const auto& folder : folders_) {
    if (path == folder) return true;
    // One level below, under the same rule on names that begin with ".".
    std::string prefix = folder == "/" ? "/" : folder + "/";
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) {
      std::string_view name = std::string_view(path).substr(prefix.size());
      if (name.find('/') == std::string_view::npos && name[0] != '.') return true;
    }
  }
  return false;
}

void ChosenFolders::clear() {
  std::lock_guard lock(mutex_);
  folders_.clear();
}

// A variable counts only as a whole leading component: "$HOME/a" becomes home + "/a", while
// "$HOMEX/a" and "x/$HOME" stay as written.
std::string expand_path_pattern(const std::string& pattern, const PathVars& vars) {
  struct Var {
    std::string_view name;
    const std::string& value;
  };
  const Var table[] = {{"$APPDATA", vars.app_data}, {"$HOME", vars.home}, {"$APPCACHE", vars.cache}};
  for (const auto& v : table) {
    if (pattern.compare(0, v.name.size(), v.name) == 0 &&
        (pattern.size() == v.name.size() || pattern[v.name.size()] == '/')) {
      return v.value + pattern.substr(v.name.size());
    }
  }
  return pattern;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // The self check keeps self-assignment from closing the descriptor it would then take back.
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Pushes the components of `path` so that the first is taken next.
void push_components(std::vector<std::string>& todo, std::string_view path) {
  std::vector<std::string> parts;
  for (std::size_t b = 0; b < path.size();) {
    std::size_t e = path.find('/', b);
    if (e == std::string_view::npos) e = path.size();
    if (e > b) parts.emplace_back(path.substr(b, e - b));
    b = e + 1;
  }
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// A link of /proc that names a kernel object (a process's root or cwd, an
// open file, a namespace) rather than a path: the kernel follows it to the
// object, whatever its text says. The ordinary links there ("self",
// "thread-self", "mounts", "net") are relative paths.
bool is_object_link(int link_fd, std::string_view target) {
  struct statfs fs {};
  // When the file system cannot be identified, the link is treated as an object link and so
  // refused; links outside /proc are always followed by their text.
  if (::fstatfs(link_fd, &fs) != 0) return true;
  if (fs.f_type != PROC_SUPER_MAGIC) return false;
  return target.empty() || target[0] == '/' || target.find(':') != std::string_view::npos;
}

// One opened level of the walk: its descriptor, its canonical path and what fstat reported.
struct Step {
  UniqueFd fd;
  std::string path;  // empty for "/"
  struct stat st {};
};

// Resolves `absolute` into `out`; 0, or the errno that stopped it. `own_name`
// receives the path's last name inside its canonical folder.
int resolve(const std::string& absolute, ResolvedPath& out, std::string* own_name) {
  // Maps an errno of 0 to EIO, so a failure never reads as success.
  auto failed = [](int err) { return err != 0 ? err : EIO; };
  if (absolute.empty() || absolute[0] != '/') return EINVAL;
  std::vector<Step> stack;
  {
    // The root step has an empty path, so each child's path is "/" + its name.
    Step root{UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}, {}};
    if (!root.fd || ::fstat(root.fd.get(), &root.st) != 0) return failed(errno);
    stack.push_back(std::move(root));
  }
  std::vector<std::string> todo;
  push_components(todo, absolute);
  std::vector<std::string> missing;
  int err = 0;
  int links = 0;
  bool last_seen = false;
  while (!todo.empty()) {
    std::string name = std::move(todo.back());
    todo.pop_back();
    // The bottom of the list is the path's own last name until it is taken.
    const bool last = !last_seen && todo.empty();
    last_seen = last_seen || last;
    if (name == ".") continue;
    // ".." first drops a name not yet found, else leaves the current folder, never above "/"; it
    // acts on where a link led, so "/a/l/.." with l → "/x/y" gives "/x".
    if (name == "..") {
      if (!missing.empty()) missing.pop_back();
      else if (stack.size() > 1) stack.pop_back();
      continue;
    }
    // Once a name is missing, the names after it are only recorded, never opened, so err keeps the
    // errno of the first name that failed.
    if (!missing.empty()) {
      missing.push_back(std::move(name));
      continue;
    }
    const Step& top = stack.back();
    if (last && own_name) *own_name = top.path + "/" + name;
    UniqueFd fd(::openat(top.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
      err = errno;
      missing.push_back(std::move(name));
      continue;
    }
    // A file is pushed like a folder; a name opened below it then fails with ENOTDIR and is
    // recorded as missing.
    if (!S_ISLNK(st.st_mode)) {
      stack.push_back(Step{std::move(fd), top.path + "/" + name, st});
      continue;
    }
    // The count covers every link of the whole resolution, not the links of one component.
    if (++links > kMaxLinks) return failed(ELOOP);
    char target[PATH_MAX];
    // An empty name makes readlinkat read the link that `fd` itself refers to.
    const ssize_t n = ::readlinkat(fd.get(), "", target, sizeof target);
    if (n < 0) return failed(errno);
    // A result that fills the buffer may have been cut short, so it is refused.
    if (static_cast<std::size_t>(n) >= sizeof target) return failed(ENAMETOOLONG);
    const std::string_view text(target, static_cast<std::size_t>(n));
    if (text.empty()) return failed(ENOENT);
    if (is_object_link(fd.get(), text)) return failed(ELOOP);
    // An absolute target restarts at "/"; a relative one continues from the link's folder, and the
    // link itself never enters the stack.
    if (text[0] == '/') stack.resize(1);
    push_components(todo, text);
  }
  if (missing.empty()) {
    Step final = std::move(stack.back());
    stack.pop_back();
    out.exists = true;
    out.st = final.st;
    out.path = final.path.empty() ? "/" : final.path;
    // Only the root step was left: the path is "/", its own descriptor is the base, and `rest`
    // stays empty.
    if (stack.empty()) {
      out.base = std::move(final.fd);
      out.base_path = "/";
    } else {
      out.rest.push_back(final.path.substr(final.path.rfind('/') + 1));
      out.base = std::move(stack.back().fd);
      out.base_path = stack.back().path.empty() ? "/" : stack.back().path;
    }
    return 0;
  }
  // Still 0: a path that does not exist yet is a result too, with `exists` false and the missing
  // names in `rest` below the deepest folder found.
  out.err = err;
  out.base = std::move(stack.back().fd);
  out.path = stack.back().path;
  out.base_path = out.path.empty() ? "/" : out.path;
  for (const auto& name : missing) out.path += "/" + name;
  out.rest = std::move(missing);
  return 0;
}

}  // namespace

Result<ResolvedPath> resolve_path(const std::string& absolute) {
  ResolvedPath out;
  if (const int err = resolve(absolute, out, nullptr); err != 0) return fail(std::strerror(err));
  return out;
}

std::string canonical_path(const std::string& absolute) {
  ResolvedPath out;
  return resolve(absolute, out, nullptr) == 0 ? out.path : std::string();
}

PathVars canonical_vars(const std::string& app_data, const std::string& home, const std::string& cache) {
  auto canonical = [](const std::string& folder) {
    // Falls back to the folder as given when it is empty or cannot be resolved.
    const std::string resolved = folder.empty() ? folder : canonical_path(folder);
    return resolved.empty() ? folder : resolved;
  };
  return PathVars{canonical(app_data), canonical(home), canonical(cache)};
}

namespace {

bool any_match(const std::vector<nlohmann::json>& entries, const PathVars& vars, const std::string& path) {
  for (const auto& e : entries) {
    if (!e.is_object()) continue;
    auto it = e.find("path");
    // Entries without a string "path" are skipped, not refused.
    if (it == e.end() || !it->is_string()) continue;
    if (path_glob_match(expand_path_pattern(it->get<std::string>(), vars), path)) return true;
  }
  return false;
}

bool admits(const FileScope& scope, const std::string& path) {
  static const PathVars kNone;
  const PathVars& vars = scope.vars ? *scope.vars : kNone;
  // A deny match refuses even a path inside a chosen folder; without a global scope only the
  // chosen folders admit.
  if (scope.global && any_match(scope.global->deny, vars, path)) return false;
  return (scope.global && any_match(scope.global->allow, vars, path)) || (scope.chosen && scope.chosen->admits(path));
}

}  // namespace

Result<ResolvedPath> judge_path(const FileScope& scope, const std::string& absolute) {
  Failure refused{"forbidden path: " + absolute};
  ResolvedPath out;
  std::string own;
  // Every resolution error gives the same refusal text, without the errno.
  if (resolve(absolute, out, &own) != 0) return refused;
  // When the last name is a link, both its target and its own name must be admitted: a link
  // "/home/u/.k" to an admitted "/home/u/docs/a" is still refused by the chooser's rule on "."
  // names.
  if (!admits(scope, out.path) || (!own.empty() && own != out.path && !admits(scope, own))) return refused;
  return out;
}

Result<std::string> check_path(const Scope* global, const PathVars& vars, const ChosenFolders& chosen,
                               const std::string& absolute) {
  auto judged = judge_path(FileScope{global, &vars, &chosen}, absolute);
  if (!judged) return fail(judged.error());
  return judged->path;
}

int open_resolved(const ResolvedPath& resolved, int flags, mode_t mode) {
  // A path that does not exist can be opened, and so created, only when the single missing name is
  // its last, inside an existing folder.
  if (!resolved.exists && resolved.rest.size() != 1) {
    errno = resolved.err != 0 ? resolved.err : ENOENT;
    return -1;
  }
  // With `rest` empty (the "/" case) the base itself is opened through ".".
  const char* name = resolved.rest.empty() ? "." : resolved.rest[0].c_str();
  return ::openat(resolved.base.get(), name, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

FileRule::FileRule(const ApplicationContext& app, const Folders& folders, const ChosenFolders& chosen)
    : app_(app), vars_(canonical_vars(folders.app_data, folders.home, folders.cache)), chosen_(chosen) {}

Result<FileScope> FileRule::reads_for(const Caller& caller) const {
  // A read_file invocation with empty arguments, built only to ask the grants which "fs" scope
  // this caller's reads carry.
  const Invocation read{"plugin:fs|read_file", Json::object(), {}, {}, caller};
  auto scopes = admit(app_.grants, read, "fs", app_.names.origin);
  if (!scopes) return fail(scopes.error());
  return scope(scopes->global);
}

Result<OpenedFile> open_for_reading(const FileScope& scope, const std::string& absolute) {
  auto resolved = judge_path(scope, absolute);
  if (!resolved) return fail(resolved.error());
  return open_regular(*resolved);
}

Result<OpenedFile> open_regular(const ResolvedPath& resolved) {
  auto failed = [&](int err) {
    return fail("failed to read file at path: " + resolved.path + ": " + std::strerror(err));
  };
  // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then refuses anything that is not a
  // regular file, with EISDIR for a folder and EINVAL otherwise.
  OpenedFile out{UniqueFd(open_resolved(resolved, O_RDONLY | O_NONBLOCK)), resolved.path, 0};
  if (!out.fd) return failed(errno);
  struct stat st {};
  if (::fstat(out.fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return failed(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  // The size is the one fstat reported at open time.
  out.size = static_cast<std::uint64_t>(st.st_size);
  return out;
}

}  // namespace shell
