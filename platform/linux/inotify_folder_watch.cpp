#include "platform/linux/inotify_folder_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace quillo {

bool InotifyFolderWatch::watch(const std::filesystem::path& dir,
                               std::function<void(bool gone)> changed) {
  stop();
  std::lock_guard lk(m_);
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return false;
  constexpr uint32_t kEvents = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM |
                               IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  if (::inotify_add_watch(fd.get(), dir.c_str(), kEvents) < 0) return false;
  const int raw = fd.get();
  fd_ = std::move(fd);
  return watcher_.start(raw, "ql.shots.watch",
                        [raw, changed = std::move(changed)](bool readable) -> std::optional<int> {
                          if (!readable) return -1;
                          alignas(inotify_event) char buf[16 * 1024];
                          bool any = false, gone = false;
                          for (;;) {
                            const ssize_t n = ::read(raw, buf, sizeof buf);
                            if (n <= 0) {
                              if (n < 0 && errno == EINTR) continue;
                              break;
                            }
                            for (char* p = buf; p < buf + n;) {
                              const auto* e = reinterpret_cast<const inotify_event*>(p);
                              if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
                                gone = true;
                              any = true;
                              p += sizeof(inotify_event) + e->len;
                            }
                          }
                          // A burst of events is one change for the reader.
                          if (any) changed(gone);
                          if (gone)
                            return std::nullopt;  // the watch is over; the owner makes a new one
                          return -1;
                        });
}

void InotifyFolderWatch::stop() {
  watcher_.stop();
  std::lock_guard lk(m_);
  fd_.reset();
}

}  // namespace quillo
