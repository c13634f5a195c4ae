#pragma once
// A private sound server for the audio tests and benchmarks: pulseaudio with its own home and
// runtime folder, one null sink, and nothing else loaded. This process and every pactl/paplay it
// runs reach it through PULSE_SERVER; readiness is polled with pactl, never waited for blindly.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/temp_dir.hpp"

extern char** environ;

namespace quillo::test {

// Polls cond every few ms until it holds or limit passes.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The output of a shell command (stderr dropped).
inline std::string shell(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

class PulseServer {
 public:
  explicit PulseServer(std::string sink = "quillo_out") : sink_(std::move(sink)) {
    std::filesystem::create_directories(dir_.path / "run");
    setenv("PULSE_SERVER", ("unix:" + (dir_.path / "run/pulse/native").string()).c_str(), 1);
    setenv("PULSE_COOKIE", (dir_.path / "cookie").c_str(), 1);
    start();
  }
  ~PulseServer() {
    stop();
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_COOKIE");
  }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  // Starts the server (again) and waits until pactl reaches it. False when it did not come up.
  bool start() {
    const std::string home = "HOME=" + dir_.path.string();
    const std::string run = "XDG_RUNTIME_DIR=" + (dir_.path / "run").string();
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("HOME=", 0) != 0 &&
          std::string_view(*e).rfind("XDG_RUNTIME_DIR=", 0) != 0)
        env.push_back(*e);
    env.push_back(const_cast<char*>(home.c_str()));
    env.push_back(const_cast<char*>(run.c_str()));
    env.push_back(nullptr);
    const std::string load =
        "--load=module-null-sink sink_name=" + sink_ + " sink_properties=device.description=Quillo";
    const char* argv[] = {"pulseaudio",
                          "--daemonize=no",
                          "--use-pid-file=no",
                          "--exit-idle-time=-1",
                          "-n",
                          "--load=module-native-protocol-unix",
                          load.c_str(),
                          nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const int rc =
        posix_spawnp(&pid_, "pulseaudio", &fa, nullptr, const_cast<char**>(argv), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    return eventually([this] { return ready(); }, std::chrono::seconds(10));
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool ready() { return shell("pactl info").find("Default Sink:") != std::string::npos; }

  std::string pactl(const std::string& args) { return shell("pactl " + args); }
  const std::string& sink() const { return sink_; }
  const std::filesystem::path& dir() const { return dir_.path; }

  // A mono 16-bit WAV file of a 440 Hz sine with peak amplitude a (0..1), secs long.
  std::filesystem::path tone(double a, double secs) {
    const auto file = dir_.path / ("tone-" + std::to_string(a) + ".wav");
    const uint32_t rate = 48000, n = static_cast<uint32_t>(rate * secs);
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4), u32(36 + n * 2), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(1);
    u32(rate), u32(rate * 2), u16(2), u16(16), out.write("data", 4), u32(n * 2);
    for (uint32_t i = 0; i < n; ++i)
      u16(static_cast<uint16_t>(
          static_cast<int16_t>(std::lround(a * 32767 * std::sin(2 * M_PI * 440 * i / rate)))));
    return file;
  }

 private:
  TempDir dir_{"quillo-pulse"};
  std::string sink_;
  pid_t pid_ = -1;
};

}  // namespace quillo::test
