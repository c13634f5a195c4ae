#pragma once
// A folder watched with inotify on a thread of its own: entries created, finished, moved in or
// out and deleted, and the folder itself deleted or moved away.
#include <mutex>

#include "base/unique_fd.hpp"
#include "platform/linux/fd_watcher.hpp"
#include "platform/shots_platform.hpp"

namespace quillo {

class InotifyFolderWatch final : public FolderWatch {
 public:
  InotifyFolderWatch() = default;
  ~InotifyFolderWatch() override { stop(); }
  bool watch(const std::filesystem::path& dir, std::function<void(bool gone)> changed) override;
  void stop() override;

 private:
  std::mutex m_;
  UniqueFd fd_;
  FdWatcher watcher_;
};

}  // namespace quillo
