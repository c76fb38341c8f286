// The file-system service: six commands, every path tested against the file
// scope (and the folders the chooser admitted) before it is touched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common.hpp"
#include "core/bounded_json.hpp"
#include "core/path_scope.hpp"
#include "core/percent.hpp"
#include "folders.hpp"
#include "shell/bridge.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

std::string os_error(const std::string& what, const std::string& path, int err) {
  return "failed to " + what + " " + path + ": " + std::strerror(err);
}

Result<Bytes> read_whole(const std::string& path) {
  // Not waiting for a writer: a pipe is refused below like any file that is not regular.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(os_error("open file at path:", path, errno));
  struct stat st {};
  const int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (err != 0) {
    ::close(fd);
    return fail(os_error("read file at path:", path, err));
  }
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error("read file at path:", path, err));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

// The folder part and the last name of a canonical path.
std::pair<std::string, std::string> split_last(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Opens a folder for *at calls, refusing a link in its last component.
int open_folder(const std::string& path, int at = AT_FDCWD) {
  return ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Creates or opens `path` (canonical, so free of links) for writing. It is
// opened inside its already resolved folder, and a link that has appeared in
// its place since is not followed.
Result<int> open_for_writing(const std::string& path, int flags, mode_t mode) {
  auto [folder, name] = split_last(path);
  int dfd = open_folder(folder);
  if (dfd < 0) return fail(os_error("open file at path:", path, errno));
  int fd = ::openat(dfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  int err = errno;
  ::close(dfd);
  if (fd < 0) return fail(os_error("open file at path:", path, err));
  return fd;
}

// Creates the folder `path` (canonical), with its missing parents when
// `recursive`. Each component is opened without following a link, so the
// folders are made where the path was judged to lead.
Result<void> make_folder(const std::string& path, bool recursive) {
  auto failed = [&](int err) { return fail(os_error("create directory", path, err)); };
  if (!recursive) {
    auto [folder, name] = split_last(path);
    int dfd = open_folder(folder);
    if (dfd < 0) return failed(errno);
    int rc = ::mkdirat(dfd, name.c_str(), 0777);
    int err = errno;
    ::close(dfd);
    if (rc != 0) return failed(err);
    return {};
  }
  int dfd = open_folder("/");
  if (dfd < 0) return failed(errno);
  for (const auto& part : fs::path(path).relative_path()) {
    const std::string name = part.string();
    if (name.empty()) continue;
    int next = open_folder(name, dfd);
    if (next < 0 && errno == ENOENT && (::mkdirat(dfd, name.c_str(), 0777) == 0 || errno == EEXIST))
      next = open_folder(name, dfd);
    const int err = errno;
    ::close(dfd);
    if (next < 0) return failed(err);
    dfd = next;
  }
  ::close(dfd);
  return {};
}

class FsService : public Service {
 public:
  std::string_view name() const override { return "fs"; }

  Result<void> setup(ServiceContext& ctx) override {
    ctx_ = &ctx;
    vars_ = canonical_vars(ctx.folders.app_data, ctx.folders.home, ctx.folders.cache);
    return {};
  }

  void invoke(std::string_view command, const Invocation& call, const Scopes& scopes, Responder r) override {
    static const char* const kKnown[] = {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "write_text_file"};
    bool found = false;
    for (const char* k : kKnown) found = found || command == k;
    if (!found) return r.reject(not_found(call));
    const Scope* global = scopes.global;
    spawn_guarded(*ctx_, r, [this, command = std::string(command), call, global](const Responder& r) {
      run(command, call, global, r);
    });
  }

 private:
  // The absolute path a call names: relative paths go below the base folder
  // the call gives in its options.
  Result<std::string> absolute_path(const std::string& path, const Json* options) const {
    if (path.empty()) return fail("invalid args: `path` must not be empty");
    if (path.find('\0') != std::string::npos) return fail("invalid args: `path` holds a NUL character");
    if (path[0] == '/') return path;
    const Json* base = options && options->is_object() && options->contains("baseDir") ? &(*options)["baseDir"] : nullptr;
    if (!base || base->is_null()) return fail("path must be absolute when no base directory is given: " + path);
    if (!base->is_number_integer()) return fail("invalid args: `baseDir` must be a number");
    auto dir = base_directory(base->get<long long>(), ctx_->folders);
    if (!dir) return fail(dir.error());
    return *dir + "/" + path;
  }

  Result<std::string> admitted(const std::string& path, const Json* options, const Scope* global) const {
    auto abs = absolute_path(path, options);
    if (!abs) return abs;
    return check_path(global, vars_, chosen_folders(), *abs);
  }

  void run(const std::string& command, const Invocation& call, const Scope* global, const Responder& r) {
    if (command == "write_text_file") return write_text_file(call, global, r);
    auto path_arg = arg_string(call.args, "path");
    if (!path_arg) return r.reject(path_arg.error());
    const Json* options = arg_optional(call.args, "options");
    if (options && !options->is_object()) return r.reject("invalid args: `options` must be an object");
    auto path = admitted(*path_arg, options, global);
    if (!path) return r.reject(path.error());

    if (command == "exists") {
      struct stat st {};
      return r.resolve(Json(::lstat(path->c_str(), &st) == 0));
    }
    if (command == "mkdir") {
      auto made = make_folder(*path, options && options->value("recursive", false));
      return made ? r.resolve(Json(nullptr)) : r.reject(made.error());
    }
    if (command == "read_dir") return read_dir(*path, r);
    // read_file and read_text_file both answer the bytes; the page decodes text.
    auto bytes = read_whole(*path);
    if (!bytes) return r.reject(bytes.error());
    r.resolve(std::move(*bytes));
  }

  void read_dir(const std::string& path, const Responder& r) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return r.reject(os_error("read directory at path:", path, errno));
    Json entries = Json::array();
    int dfd = ::dirfd(dir);
    while (dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!valid_utf8(name)) continue;  // a name that is no text is left out
      struct stat st {};
      // Entries are typed as they are, links not followed.
      if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entries.push_back({{"name", std::string(name)},
                         {"isDirectory", S_ISDIR(st.st_mode)},
                         {"isFile", S_ISREG(st.st_mode)},
                         {"isSymlink", S_ISLNK(st.st_mode)}});
    }
    ::closedir(dir);
    r.resolve(std::move(entries));
  }

  void write_text_file(const Invocation& call, const Scope* global, const Responder& r) {
    auto header = call.headers.find("path");
    if (header == call.headers.end()) return r.reject("missing file path header");
    auto raw = percent_decode_strict(header->second);
    if (!raw) return r.reject("invalid path header encoding");
    Json options = Json::object();
    if (auto o = call.headers.find("options"); o != call.headers.end()) {
      auto parsed = parse_bounded_json(o->second);
      if (!parsed || !(parsed->is_object() || parsed->is_null())) return r.reject("invalid options header");
      if (!parsed->is_null()) options = std::move(*parsed);
    }
    auto path = admitted(*raw, &options, global);
    if (!path) return r.reject(path.error());
    int flags = O_WRONLY;
    if (options.value("append", false)) flags |= O_APPEND;
    else flags |= O_TRUNC;
    if (options.value("create", true)) flags |= O_CREAT;
    if (options.value("createNew", false)) flags |= O_CREAT | O_EXCL;
    mode_t mode = 0666;
    if (options.contains("mode") && options["mode"].is_number_unsigned()) mode = options["mode"].get<unsigned>() & 07777;
    auto opened = open_for_writing(*path, flags, mode);
    if (!opened) return r.reject(opened.error());
    const int fd = *opened;
    const std::uint8_t* p = call.body.data();
    std::size_t left = call.body.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return r.reject(os_error("write file at path:", *path, err));
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return r.reject(os_error("write file at path:", *path, errno));
    r.resolve(Json(nullptr));
  }

  ServiceContext* ctx_ = nullptr;
  PathVars vars_;
};

}  // namespace

std::unique_ptr<Service> make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace shell
