#pragma once
// One thread that waits on a descriptor and hands every wake-up to its handler until it is
// stopped: the keyboard-map watch and the network watch both live on one of these.
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"

namespace quillo {

class FdWatcher {
 public:
  // Called on the watcher's thread: readable is false when the timeout passed instead. Returns
  // the next timeout in milliseconds (-1: none), or nothing to end the thread.
  using Handler = std::function<std::optional<int>(bool readable)>;

  FdWatcher() = default;
  ~FdWatcher() { stop(); }
  FdWatcher(const FdWatcher&) = delete;
  FdWatcher& operator=(const FdWatcher&) = delete;

  // Starts the thread (named name, at most 15 characters) on fd, which stays the caller's. The
  // handler first runs after firstTimeoutMs (0: at once). False when the thread cannot be made.
  bool start(int fd, const std::string& name, Handler handler, int firstTimeoutMs = -1);
  // Wakes the thread, waits for a handler that is running, and joins it. Safe to call twice.
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  void run(int fd, Handler handler, int timeout);
  UniqueFd wake_;
  std::thread thread_;
};

}  // namespace quillo
