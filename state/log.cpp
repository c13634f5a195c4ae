#include "state/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "base/asio_executor.hpp"
#include "state/paths.hpp"

namespace quillo {
namespace fs = std::filesystem;

namespace {
constexpr std::uintmax_t kMaxLogBytes = 1'000'000;

std::mutex tapMutex;
std::function<void(const std::string&)> tapFn;

// Appends to an existing file, or writes the line as the whole content of a new one.
void appendTo(const fs::path& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  // The log names phones and relays: for this user only.
  if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}
}  // namespace

void setLogTap(std::function<void(const std::string&)> tap) {
  std::lock_guard lk(tapMutex);
  tapFn = std::move(tap);
}

void log(std::string_view message) {
  {
    std::lock_guard lk(tapMutex);
    if (tapFn) tapFn(std::string(message));
  }
  LogQ::shared().write(std::chrono::system_clock::now(), message);
}

std::string prettyPath(const fs::path& path) { return prettyPath(path, paths::home()); }

std::string prettyPath(const fs::path& path, const fs::path& home) {
  const std::string p = path.string();
  const std::string h = home.string();
  if (!h.empty() && p.rfind(h, 0) == 0) return "~" + p.substr(h.size());
  return p;
}

LogQ::LogQ(fs::path file, fs::path devFile)
    : file_(std::move(file)),
      devFile_(std::move(devFile)),
      q_(std::make_unique<AsioExecutor>("ql.log")) {}

LogQ::~LogQ() {
  flush();
  q_->stop();
}

LogQ& LogQ::shared() {
  // Deliberately leaked: threads may log while static destructors run at exit.
  static LogQ* q = [] {
    fs::path dev = paths::devDir();
    return new LogQ(paths::stateDir() / "quillo.log",
                    dev.empty() ? fs::path() : dev / "quillo.log");
  }();
  return *q;
}

std::string LogQ::line(WallTime at, std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(at);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string out;
  out.reserve(message.size() + 22);
  out.append(stamp).append(" ").append(message).append("\n");
  return out;
}

void LogQ::write(WallTime at, std::string_view message) {
  q_->post([this, l = line(at, message)] { append(l); });
}

void LogQ::flush() {
  q_->sync([] {});
}

void LogQ::append(const std::string& l) {
  std::error_code ec;
  if (auto size = fs::file_size(file_, ec); !ec && size > kMaxLogBytes) fs::remove(file_, ec);
  if (!fs::exists(file_.parent_path(), ec) && fs::create_directories(file_.parent_path(), ec))
    fs::permissions(file_.parent_path(), fs::perms::owner_all, ec);
  appendTo(file_, l);
  if (!devFile_.empty()) appendTo(devFile_, l);
}

}  // namespace quillo
