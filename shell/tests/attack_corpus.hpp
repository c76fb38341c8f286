#pragma once
// Paths that try to walk past the file scope: links into hidden folders
// reached after the link budget is spent, /proc links that name another
// process's folder or open file, and links that never end. Every one of them
// must be refused, by every command that takes a path.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace shell::testing {

// A process of the user that sits in a hidden folder and holds a hidden file
// open as descriptor 100, as the web view's own processes hold their storage.
class HiddenHolder {
 public:
  static constexpr int kFd = 100;
  HiddenHolder(const std::string& folder, const std::string& file) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    const char* f = folder.c_str();
    const char* p = file.c_str();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(p, O_RDONLY);
      if (fd < 0 || ::dup2(fd, kFd) < 0 || ::chdir(f) != 0) ::_exit(1);
      const char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    if (pid_ < 0 || ::read(ready[0], &c, 1) != 1) pid_ = -1;
    ::close(ready[0]);
  }
  ~HiddenHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  HiddenHolder(const HiddenHolder&) = delete;
  HiddenHolder& operator=(const HiddenHolder&) = delete;
  bool ok() const { return pid_ > 0; }
  std::string proc() const { return "/proc/" + std::to_string(pid_); }

 private:
  pid_t pid_ = -1;
};

// "/proc/self/root" repeated: each turn spends two links (self, root) and
// lands on "/" again.
inline std::string spent_budget(int turns = 20) {
  std::string out;
  for (int i = 0; i < turns; ++i) out += "/proc/self/root";
  return out;
}

// The attack corpus over a home folder: ~/.ssh/id (a secret), ~/.config,
// and a visible project with links into both and a pair of links that
// lead to each other.
struct AttackCorpus {
  std::string home, secret_folder, secret;
  HiddenHolder holder;
  std::vector<std::string> files;    // paths to read, test for existence, or send in an upload
  std::vector<std::string> folders;  // paths to list
  std::vector<std::string> creates;  // paths to write or to make a folder at

  explicit AttackCorpus(const std::string& h)
      : home(h), secret_folder(make(h)), secret(secret_folder + "/id"), holder(secret_folder, secret) {
    const std::string project = home + "/project", proc = holder.proc(), fd = std::to_string(HiddenHolder::kFd);
    files = {
        spent_budget() + project + "/keys/id",
        spent_budget(21) + project + "/keys/id",
        spent_budget() + project + "/keys/../keys/id",
        "/proc/self/root" + project + "/keys/id",
        proc + "/cwd/id",
        spent_budget() + proc + "/cwd/id",
        proc + "/fd/./" + fd,
        proc + "/fd/" + fd,
        spent_budget() + proc + "/fd/" + fd,
        "/proc/self/cwd/" + project + "/main.st",  // an object link, whatever it leads to
        project + "/loop1/x",
        project + "/loop1",
    };
    folders = {
        spent_budget() + project + "/keys",
        proc + "/cwd",
        spent_budget() + proc + "/cwd",
        spent_budget() + proc + "/root" + secret_folder,
        project + "/loop1",
    };
    creates = {
        spent_budget() + project + "/cfg/autostart/x.desktop",
        spent_budget() + project + "/cfg/x",
        spent_budget() + proc + "/cwd/planted",
        proc + "/cwd/planted",
        project + "/loop1/x",
        project + "/loop2",
    };
  }

  std::size_t tried() const { return files.size() + folders.size() + creates.size(); }

 private:
  static std::string make(const std::string& home) {
    namespace fs = std::filesystem;
    const std::string project = home + "/project";
    fs::create_directories(home + "/.ssh");
    fs::create_directories(home + "/.config/autostart");
    fs::create_directories(project);
    std::ofstream(home + "/.ssh/id") << "PRIVATE KEY";
    std::ofstream(project + "/main.st") << "PROGRAM main";
    fs::create_directory_symlink(home + "/.ssh", project + "/keys");
    fs::create_directory_symlink(home + "/.config", project + "/cfg");
    fs::create_symlink(project + "/loop2", project + "/loop1");
    fs::create_symlink(project + "/loop1", project + "/loop2");
    return home + "/.ssh";
  }
};

}  // namespace shell::testing
