#pragma once
// A private D-Bus bus (allow-all policy) and helper processes on it: fake system services in the
// platform tests. The fakes are Debian's own python3 with the dbus and gi modules.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/unit/temp_dir.hpp"

extern char** environ;

namespace quillo::test {

// A child process whose standard output is read line by line; killed when destroyed.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> envs = env;
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    std::vector<char*> a, en;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : envs) en.push_back(s.data());
    en.push_back(nullptr);
    if (posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), en.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of output, waiting up to 10 s; empty when none came.
  std::string line() {
    std::string s;
    pollfd p{out_, POLLIN, 0};
    char c;
    while (out_ >= 0 && poll(&p, 1, 10000) > 0 && read(out_, &c, 1) == 1 && c != '\n') s += c;
    return s;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// dbus-daemon on a socket of its own, as a system or a session bus.
class PrivateBus {
 public:
  PrivateBus() {
    const auto config = dir_.path / "bus.conf";
    std::ofstream(config) << "<busconfig><type>custom</type><listen>unix:path="
                          << (dir_.path / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                             "<allow receive_sender=\"*\"/></policy></busconfig>";
    daemon_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/dbus-daemon",
                                                               "--config-file=" + config.string(),
                                                               "--nofork", "--print-address=1"});
    address_ = daemon_->line();
  }
  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

  // Runs a fake service from tests/linux (Debian's python3), with the bus in env, and waits for
  // its "ready" line.
  std::unique_ptr<Child> run(const std::string& script, std::vector<std::string> args,
                             const std::string& envName) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(QUILLO_TEST_LINUX_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto c = std::make_unique<Child>(argv, std::vector<std::string>{envName + "=" + address_});
    if (c->line() != "ready") return nullptr;
    return c;
  }

 private:
  TempDir dir_;
  std::unique_ptr<Child> daemon_;
  std::string address_;
};

}  // namespace quillo::test
