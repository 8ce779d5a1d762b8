// quillon-cli and quillon-sim as child processes: the simulator on its
// pseudo-terminal, the command line run against it with its own settings directory
// and a port directory of its own, so no test opens a real serial port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace clitest {

using Clock = std::chrono::steady_clock;

// A directory removed with everything in it when the test ends.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-cli-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A child with its standard output and error on pipes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::string>& extraEnv, bool keepStdin = false) {
    int out[2], err[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The environment without the port overrides of the caller, then ours.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("QUILLON_", 0) == 0 || entry.rfind("XDG_CONFIG_HOME=", 0) == 0 ||
          entry.rfind("XDG_DATA_HOME=", 0) == 0)
        continue;
      env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
      pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    out_ = out[0];
    err_ = err[0];
    if (keepStdin)
      in_ = in[1];
    else
      ::close(in[1]);
  }
  ~Child() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_})
      if (fd >= 0) ::close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Reads standard output until a line is complete; "" after `ms`.
  std::string FirstLine(int ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (stdout_.find('\n') == std::string::npos && Clock::now() < deadline) Pump(50);
    const auto end = stdout_.find('\n');
    return end == std::string::npos ? std::string() : stdout_.substr(0, end);
  }

  // Reads standard output until line `n` (0 the first) is complete; "" after `ms`.
  std::string Line(std::size_t n, int ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    auto complete = [&] {
      std::size_t lines = 0;
      for (char c : stdout_) lines += c == '\n';
      return lines > n;
    };
    while (!complete() && Clock::now() < deadline) Pump(50);
    if (!complete()) return {};
    std::size_t start = 0;
    for (std::size_t i = 0; i < n; ++i) start = stdout_.find('\n', start) + 1;
    return stdout_.substr(start, stdout_.find('\n', start) - start);
  }

  // Reads both streams until the child ends; its exit status, 128 + signal, or -1
  // after `ms`.
  int Wait(int ms = 120000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (status_ < 0 && Clock::now() < deadline) {
      Pump(20);
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_)
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    while (Pump(0)) {
    }
    return status_;
  }

  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

 private:
  // True when something was read.
  bool Pump(int ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, ms) <= 0) return false;
    bool got = false;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<std::size_t>(n));
        got = true;
      }
    }
    return got;
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int out_ = -1, err_ = -1, in_ = -1;
  std::string stdout_, stderr_;
};

// The simulated transmitter; it ends when its standard input closes.
class Sim {
 public:
  explicit Sim(std::vector<std::string> args) {
    args.insert(args.begin(), "--exit-on-eof");
    child_ = std::make_unique<Child>(QUILLON_SIM_PATH, args, std::vector<std::string>{}, true);
    path_ = child_->FirstLine();
  }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<Child> child_;
  std::string path_;
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// quillon-cli with a settings directory and a port directory of the test's own.
class Cli {
 public:
  // `portDir`: the ports are links in a directory of the test's own, so nothing else
  // is ever opened; without it the settings decide.
  explicit Cli(bool portDir = true) : portDir_(portDir) {
    std::filesystem::create_directories(ports_ / "dir");
  }
  // The settings file of the window and of the command line.
  std::string SettingsFile() const { return settings_ / "Orlenby/Quillon.conf"; }
  // Makes COM<n> of the port directory a link to `target`.
  void LinkPort(int n, const std::string& target) const {
    std::filesystem::create_symlink(target, ports_ / ("dir/COM" + std::to_string(n)));
  }

  std::unique_ptr<Child> Start(const std::vector<std::string>& args,
                               std::vector<std::string> env = {}) const {
    env.push_back("XDG_CONFIG_HOME=" + settings_.path());
    // The device history goes into the test's own folder unless a test gives one.
    bool dataGiven = false;
    for (const auto& e : env) dataGiven = dataGiven || e.rfind("XDG_DATA_HOME=", 0) == 0;
    if (!dataGiven) env.push_back("XDG_DATA_HOME=" + (settings_ / "data"));
    if (portDir_) env.push_back("QUILLON_PORT_DIR=" + (ports_ / "dir"));
    return std::make_unique<Child>(QUILLON_CLI_PATH, args, env);
  }
  Outcome operator()(const std::vector<std::string>& args,
                     std::vector<std::string> env = {}) const {
    auto child = Start(args, std::move(env));
    Outcome r;
    r.status = child->Wait();
    r.out = child->out();
    r.err = child->err();
    return r;
  }

 private:
  bool portDir_;
  TempDir settings_;
  TempDir ports_;
};

}  // namespace clitest
