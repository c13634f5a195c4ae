#pragma once
// The running service as both faces of the app share it: the server queue, input, the platform
// pieces, the app model and the server, made and torn down in one order. The headless mode and the
// desktop app differ only in their main queue, how they ask for the user's attention and what
// they show.
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_model.hpp"
#include "app/control_socket.hpp"
#include "app/model_report.hpp"
#include "base/executor.hpp"
#include "control/input.hpp"
#include "platform/attention.hpp"
#include "platform/computer_name.hpp"
#include "platform/shots_source.hpp"
#include "service/server.hpp"
#include "shots/shots.hpp"

namespace quillo {

// Stamps the time of every pointer move and scroll on the way to the real input: the tray icon
// wriggles while a phone moves the pointer.
class MotionStampInput final : public Input {
 public:
  MotionStampInput(Input& inner, Executor& clock) : inner_(inner), clock_(clock) {}
  bool trusted() const override { return inner_.trusted(); }
  Point position() override { return inner_.position(); }
  void move(double dx, double dy) override;
  void scroll(double dx, double dy) override;
  void button(Button b, bool down) override { inner_.button(b, down); }
  void releaseButtons() override { inner_.releaseButtons(); }
  void click(Button b, Duration hold, Task done) override {
    inner_.click(b, hold, std::move(done));
  }
  void key(std::string_view name, const std::vector<std::string>& mods, Task done) override {
    inner_.key(name, mods, std::move(done));
  }
  void press(uint16_t code, const std::vector<std::string>& mods, bool fn, bool pad,
             Task done) override {
    inner_.press(code, mods, fn, pad, std::move(done));
  }
  void text(std::string_view s, Task done) override { inner_.text(s, std::move(done)); }
  void media(std::string_view name) override { inner_.media(name); }
  void mediaSteps(std::string_view name, int count, Duration gap, Task done) override {
    inner_.mediaSteps(name, count, gap, std::move(done));
  }
  // The last move or scroll, from any thread; none before the first.
  std::optional<SteadyTime> lastMotion() const;

 private:
  Input& inner_;
  Executor& clock_;
  std::atomic<int64_t> last_{0};  // steady ticks; 0: never
};

class ServiceStack {
 public:
  // main: the queue the model is written on. loginArgv: the command the autostart entry runs.
  ServiceStack(Executor& main, const std::vector<std::string>& loginArgv);
  ~ServiceStack();  // stop() if not done yet
  ServiceStack(const ServiceStack&) = delete;
  ServiceStack& operator=(const ServiceStack&) = delete;

  AppModel& model() { return model_; }
  // Makes the server (not started yet) with the way the user is asked about new phones.
  void create(Attention& attention);
  // Starts the server (relay, status poll, path and wake watches), then the screenshots.
  void start();
  // Points the desktop's screenshot tool at the folder and watches it again (off the caller's
  // queue): after the folder changed.
  void startShots();
  // Runs task on the worker pool, away from the queues that answer phones and the user.
  void background(Task task);
  // Releases held buttons and stops everything, threads before what they report to. Call on the
  // main thread; the main queue itself is the caller's.
  void stop();

  std::shared_ptr<Server> server() const { return server_; }
  std::weak_ptr<Server> weakServer() const { return server_; }
  // Whether input reaches the display (fixed once input is made; any thread).
  bool trusted() const;
  std::optional<SteadyTime> lastMotion() const {
    return stamp_ ? stamp_->lastMotion() : std::nullopt;
  }
  // Whether the sound server answers, so the phones can show the output level.
  bool soundLevels();
  Shots& shots();
  // Whether the desktop's zoom shortcuts are on; none when unknown.
  std::optional<bool> zoomShortcutsOn();
  ComputerName& name();

 private:
  struct Parts;
  Executor& main_;
  std::unique_ptr<Parts> p_;
  AppModel model_;
  ModelReport report_;
  std::unique_ptr<MotionStampInput> stamp_;
  std::shared_ptr<Server> server_;
  bool stopped_ = false;
};

// The running server, for threads that may ask before it exists or after it is gone.
class ServerSlot {
 public:
  void set(const std::shared_ptr<Server>& s) {
    std::lock_guard lk(lock_);
    server_ = s;
  }
  std::shared_ptr<Server> lock() const {
    std::lock_guard lk(lock_);
    return server_.lock();
  }

 private:
  mutable std::mutex lock_;
  std::weak_ptr<Server> server_;
};

// Blocks the stop signals (SIGINT, SIGTERM, SIGHUP) in this thread and every thread started from
// it afterwards, so that only the main loop sees them; returns the set.
sigset_t blockStopSignals();

// The control socket of the running service. Request lines go to the server; "show" goes to
// onShow (on the caller's side), when given.
std::unique_ptr<ControlSocket> listenControl(const std::filesystem::path& path,
                                             std::function<std::shared_ptr<Server>()> server,
                                             std::function<void()> onShow, std::string& error);

}  // namespace quillo
