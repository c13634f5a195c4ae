#include "platform/linux/folder_shots.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/asio_executor.hpp"
#include "state/paths.hpp"
#include "state/store.hpp"

namespace quillo {
namespace fs = std::filesystem;

namespace {
constexpr size_t kMaxItems = 90;
constexpr const char* kExts[] = {"png", "jpg", "jpeg", "heic", "tiff", "tif", "gif", "pdf"};

bool isImage(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return std::find(std::begin(kExts), std::end(kExts), ext) != std::end(kExts);
}

// Birth time when the file system keeps one, else the modification time.
int64_t dateOf(int dirfd, const char* name) {
  struct statx sx {};
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0)
    return INT64_MIN;
  const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}
}  // namespace

FolderShots::FolderShots(Store& store)
    : store_(store), q_(std::make_unique<AsioExecutor>("ql.shots")) {}

FolderShots::~FolderShots() { q_->stop(); }

FolderShots::Listing FolderShots::scan(const fs::path& dir,
                                       const std::vector<std::string>& hidden) {
  Listing out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  std::vector<std::pair<int64_t, std::string>> files;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.' || !isImage(name)) continue;
    files.emplace_back(dateOf(::dirfd(d), e->d_name), std::move(name));
  }
  ::closedir(d);
  std::stable_sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.first > b.first; });
  for (auto& [date, name] : files) {
    if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) {
      ++out.hidden;
    } else if (out.items.size() < kMaxItems) {
      out.items.push_back(name);
    }
  }
  return out;
}

std::string FolderShots::access(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d) {
    ::closedir(d);
    return "OK";
  }
  return errno == ENOENT || errno == ENOTDIR ? "MISSING" : "BLOCKED";
}

void FolderShots::list(ListDone done) {
  q_->post([this, done = std::move(done)] {
    const Store::State s = store_.snapshot();
    Listing l = scan(paths::expandTilde(s.shotsDir), s.hidden);
    done(std::move(l.items), l.hidden);
  });
}

std::string FolderShots::access() { return access(paths::expandTilde(store_.snapshot().shotsDir)); }

}  // namespace quillo
