#pragma once
// The one activity log. log() may be called from any thread; it stamps the line at once and the
// file work happens later on the log's own serial queue, so callers never block on the disk.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/executor.hpp"

namespace quillo {

void log(std::string_view message);

// The path with the home folder shortened to "~" (plain string prefix comparison).
std::string prettyPath(const std::filesystem::path& path);
std::string prettyPath(const std::filesystem::path& path, const std::filesystem::path& home);

class LogQ {
 public:
  // Main log file (capped at 1,000,000 bytes) and an optional developer copy (never capped).
  LogQ(std::filesystem::path file, std::filesystem::path devFile);
  ~LogQ();

  // The process-wide log: $XDG_STATE_HOME/quillo/quillo.log plus devDir/quillo.log when set.
  static LogQ& shared();

  void write(WallTime at, std::string_view message);
  // Waits until every line queued so far is on disk.
  void flush();

  const std::filesystem::path& file() const { return file_; }

  // "2026-05-01T09:41:07Z hello\n"
  static std::string line(WallTime at, std::string_view message);

 private:
  void append(const std::string& line);
  std::filesystem::path file_;
  std::filesystem::path devFile_;
  std::unique_ptr<class AsioExecutor> q_;
};

// Test hook: receives every message passed to log(), synchronously, before it is queued.
void setLogTap(std::function<void(const std::string&)> tap);

}  // namespace quillo
