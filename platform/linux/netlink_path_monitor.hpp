#pragma once
#include <string>

#include "base/unique_fd.hpp"
#include "platform/linux/fd_watcher.hpp"
#include "platform/network_path.hpp"

namespace quillo {

// Listens on a netlink route socket for link, address and route changes and reports the path
// after each burst: the running interfaces with a usable address, satisfied when one of them has
// a default route. Its own thread; onPath is called there.
class NetlinkPathMonitor final : public PathMonitor {
 public:
  NetlinkPathMonitor() = default;
  ~NetlinkPathMonitor() override;  // stops and joins the thread
  NetlinkPathMonitor(const NetlinkPathMonitor&) = delete;
  NetlinkPathMonitor& operator=(const NetlinkPathMonitor&) = delete;
  void start(std::function<void(const NetworkPath&)> onPath) override;

  // The path as the system shows it now.
  static NetworkPath current();
  // Interfaces that have a default route, from the text of /proc/net/route and
  // /proc/net/ipv6_route.
  static std::vector<std::string> defaultRouteInterfaces(const std::string& route4,
                                                         const std::string& route6);

 private:
  UniqueFd sock_;
  FdWatcher watcher_;
};

}  // namespace quillo
