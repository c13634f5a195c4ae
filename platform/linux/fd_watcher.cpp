#include "platform/linux/fd_watcher.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>

namespace quillo {

bool FdWatcher::start(int fd, const std::string& name, Handler handler, int firstTimeoutMs) {
  if (thread_.joinable()) return false;
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake_) return false;
  thread_ = std::thread([this, fd, name, handler = std::move(handler), firstTimeoutMs]() mutable {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    run(fd, std::move(handler), firstTimeoutMs);
  });
  return true;
}

void FdWatcher::stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
  wake_.reset();
}

void FdWatcher::run(int fd, Handler handler, int timeout) {
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    const auto next = handler(n > 0);
    if (!next) return;
    timeout = *next;
  }
}

}  // namespace quillo
