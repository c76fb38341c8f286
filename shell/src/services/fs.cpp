// The file-system service: six commands, every path tested against the file
// scope (and the folders the chooser admitted) before it is touched.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common.hpp"
#include "core/bounded_json.hpp"
#include "core/path_scope.hpp"
#include "core/percent.hpp"
#include "folders.hpp"
#include "shell/bridge.hpp"

namespace shell {

namespace {

// The caller passes errno in `err`, saved before any later call could change it.
std::string os_error(const std::string& what, const std::string& path, int err) {
  return "failed to " + what + " " + path + ": " + std::strerror(err);
}

// Reads until read returns 0 and does not trust file.size, which only sizes the first reservation.
// A file that changes while it is read gives what read returned. EINTR is retried.
Result<Bytes> read_whole(const OpenedFile& file) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(file.size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error("read file at path:", file.path, errno));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Opens a folder for *at calls, refusing a link in its place.
int open_folder(int at, const std::string& name) {
  return ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Creates the folder the judged path names, with its missing parents when
// `recursive`. Each folder is made inside the one before it, opened without
// following a link, so the folders are made where the path was judged to lead.
Result<void> make_folder(const ResolvedPath& path, bool recursive) {
  auto failed = [&](int err) { return fail(os_error("create directory", path.path, err)); };
  // A path that already exists succeeds only for a recursive call onto a folder; otherwise the
  // call fails with EEXIST or ENOTDIR.
  if (path.exists) {
    if (!recursive) return failed(EEXIST);
    return S_ISDIR(path.st.st_mode) ? Result<void>{} : failed(ENOTDIR);
  }
  // path.err is the error that stopped resolution. Anything but "not found" is reported as it is.
  if (path.err != ENOENT) return failed(path.err);
  // path.rest holds the missing names. Without recursive, only the last component may be missing.
  if (!recursive && path.rest.size() != 1) return failed(ENOENT);
  // The base descriptor is duplicated so the loop can replace dir without closing the one the
  // ResolvedPath holds.
  UniqueFd dir(::fcntl(path.base.get(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return failed(errno);
  for (const auto& name : path.rest) {
    // EEXIST is tolerated only when recursive. The following open still refuses a link or a
    // non-folder at that name.
    if (::mkdirat(dir.get(), name.c_str(), 0777) != 0 && (errno != EEXIST || !recursive)) return failed(errno);
    UniqueFd next(open_folder(dir.get(), name));
    if (!next) return failed(errno);
    dir = std::move(next);
  }
  return {};
}

class FsService : public Service {
 public:
  std::string_view name() const override { return "fs"; }

  Result<void> setup(ServiceContext& ctx) override {
    ctx_ = &ctx;
    // Failing here guarantees ctx_->files is set by the time invoke dereferences it.
    if (!ctx.files) return fail("the file rule is missing");
    return {};
  }

  void invoke(std::string_view command, const Invocation& call, const Scopes& scopes, Responder r) override {
    static const char* const kKnown[] = {"exists",    "mkdir",          "read_dir",
                                         "read_file", "read_text_file", "write_text_file"};
    bool found = false;
    // Unknown names are rejected on the calling thread; known ones run on a worker.
    for (const char* k : kKnown) found = found || command == k;
    if (!found) return r.reject(not_found(call));
    const Scope* global = scopes.global;
    // The invocation is copied into the task, so the worker holds its own args, headers and body
    // after invoke returns. `this` is captured, so the service must outlive its tasks.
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
    const Json* base =
        options && options->is_object() && options->contains("baseDir") ? &(*options)["baseDir"] : nullptr;
    // A relative path with no baseDir fails instead of resolving against the current folder. With
    // baseDir 14, "notes.txt" becomes the app-data folder plus "/notes.txt".
    if (!base || base->is_null()) return fail("path must be absolute when no base directory is given: " + path);
    if (!base->is_number_integer()) return fail("invalid args: `baseDir` must be a number");
    auto dir = base_directory(base->get<long long>(), ctx_->folders);
    if (!dir) return fail(dir.error());
    return *dir + "/" + path;
  }

  // Judged where it really leads, and held open there for the command.
  Result<ResolvedPath> admitted(const std::string& path, const Json* options, const Scope* global) const {
    auto abs = absolute_path(path, options);
    if (!abs) return fail(abs.error());
    return judge_path(ctx_->files->scope(global), *abs);
  }

  void run(const std::string& command, const Invocation& call, const Scope* global, const Responder& r) {
    // write_text_file takes its path and options from headers and the text from the body, so it
    // branches off before the argument reads.
    if (command == "write_text_file") return write_text_file(call, global, r);
    auto path_arg = arg_string(call.args, "path");
    if (!path_arg) return r.reject(path_arg.error());
    const Json* options = arg_optional(call.args, "options");
    if (options && !options->is_object()) return r.reject("invalid args: `options` must be an object");
    auto path = admitted(*path_arg, options, global);
    if (!path) return r.reject(path.error());

    if (command == "exists") return r.resolve(Json(path->exists));
    if (command == "mkdir") {
      // recursive is false when options or the key is absent.
      auto made = make_folder(*path, options && options->value("recursive", false));
      return made ? r.resolve(Json(nullptr)) : r.reject(made.error());
    }
    if (command == "read_dir") return read_dir(*path, r);
    // read_file and read_text_file both answer the bytes; the page decodes text.
    auto file = open_regular(*path);
    if (!file) return r.reject(file.error());
    auto bytes = read_whole(*file);
    if (!bytes) return r.reject(bytes.error());
    r.resolve(std::move(*bytes));
  }

  void read_dir(const ResolvedPath& path, const Responder& r) {
    // fdopendir takes over the descriptor and closedir releases it. If fdopendir fails, the
    // descriptor is closed by hand.
    const int fd = open_resolved(path, O_RDONLY | O_DIRECTORY);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      return r.reject(os_error("read directory at path:", path.path, err));
    }
    Json entries = Json::array();
    int dfd = ::dirfd(dir);
    // An entry whose fstatat fails, for example one removed meanwhile, is skipped.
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
    // The path arrives percent-encoded in a header, and strict decoding rejects malformed escapes.
    auto raw = percent_decode_strict(header->second);
    if (!raw) return r.reject("invalid path header encoding");
    Json options = Json::object();
    if (auto o = call.headers.find("options"); o != call.headers.end()) {
      auto parsed = parse_bounded_json(o->second);
      // The options header must be a JSON object or null, and null keeps the defaults.
      if (!parsed || !(parsed->is_object() || parsed->is_null())) return r.reject("invalid options header");
      if (!parsed->is_null()) options = std::move(*parsed);
    }
    auto path = admitted(*raw, &options, global);
    if (!path) return r.reject(path.error());
    // A write truncates unless append is true. create defaults to true, and createNew adds O_EXCL
    // so an existing file fails.
    int flags = O_WRONLY;
    if (options.value("append", false)) flags |= O_APPEND;
    else flags |= O_TRUNC;
    if (options.value("create", true)) flags |= O_CREAT;
    if (options.value("createNew", false)) flags |= O_CREAT | O_EXCL;
    mode_t mode = 0666;
    // mode is used only when it is an unsigned integer, masked to permission and special bits.
    // open applies it only when it creates the file, after the umask.
    if (options.contains("mode") && options["mode"].is_number_unsigned())
      mode = options["mode"].get<unsigned>() & 07777;
    const int fd = open_resolved(*path, flags, mode);
    if (fd < 0) return r.reject(os_error("open file at path:", path->path, errno));
    const std::uint8_t* p = call.body.data();
    std::size_t left = call.body.size();
    // write may take fewer bytes than asked, so the loop continues from where it stopped. Any
    // error other than EINTR closes the file and reports the saved errno.
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return r.reject(os_error("write file at path:", path->path, err));
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // close can report a delayed write error, so its failure also rejects.
    if (::close(fd) != 0) return r.reject(os_error("write file at path:", path->path, errno));
    r.resolve(Json(nullptr));
  }

  ServiceContext* ctx_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> make_fs_service() { return std::make_unique<FsService>(); }

}  // namespace shell
