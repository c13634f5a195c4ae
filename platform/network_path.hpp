#pragma once
// Watches the computer's connectivity: which interfaces carry traffic and whether there is a way
// out at all.
#include <functional>
#include <string>
#include <vector>

namespace quillo {

struct NetworkPath {
  enum class Status { satisfied, unsatisfied, requiresConnection };
  Status status = Status::unsatisfied;
  std::vector<std::string> interfaces;  // usable interfaces, in the system's order
  bool operator==(const NetworkPath&) const = default;
};

class PathMonitor {
 public:
  virtual ~PathMonitor() = default;
  // Reports the current path soon after starting, then every change (repeats are allowed). onPath
  // may be called on any thread. Call once.
  virtual void start(std::function<void(const NetworkPath&)> onPath) = 0;
};

}  // namespace quillo
