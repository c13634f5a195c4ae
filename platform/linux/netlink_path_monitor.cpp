#include "platform/linux/netlink_path_monitor.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace quillo {
namespace {
// Changes come in bursts (a link, then its addresses, then routes): report once it is quiet.
constexpr int kSettleMs = 100;

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool usableAddress(const sockaddr* a) {
  if (a->sa_family == AF_INET) return true;
  if (a->sa_family != AF_INET6) return false;
  const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
  return !IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr) && !IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr);
}
}  // namespace

std::vector<std::string> NetlinkPathMonitor::defaultRouteInterfaces(const std::string& route4,
                                                                    const std::string& route6) {
  std::vector<std::string> out;
  auto add = [&](const std::string& name) {
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  };
  // Iface Destination Gateway Flags ... Mask ...: a default route has destination and mask 0.
  std::istringstream v4(route4);
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    std::istringstream f(line);
    std::string iface, dest, gw, flags, refcnt, use, metric, mask;
    if (!(f >> iface >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) continue;
    if (dest == "00000000" && mask == "00000000") add(iface);
  }
  // dest prefixlen src srcprefixlen nexthop metric refcnt use flags iface
  std::istringstream v6(route6);
  while (std::getline(v6, line)) {
    std::istringstream f(line);
    std::string dest, plen, src, splen, hop, metric, refcnt, use, flags, iface;
    if (!(f >> dest >> plen >> src >> splen >> hop >> metric >> refcnt >> use >> flags >> iface))
      continue;
    if (dest == std::string(32, '0') && plen == "00" && iface != "lo") add(iface);
  }
  return out;
}

NetworkPath NetlinkPathMonitor::current() {
  NetworkPath path;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return path;
  std::map<unsigned, std::string> usable;  // by interface index: the system's order
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || !a->ifa_name) continue;
    const unsigned f = a->ifa_flags;
    if (!(f & IFF_UP) || !(f & IFF_RUNNING) || (f & IFF_LOOPBACK)) continue;
    if (!usableAddress(a->ifa_addr)) continue;
    usable.emplace(if_nametoindex(a->ifa_name), a->ifa_name);
  }
  freeifaddrs(list);
  for (auto& [index, name] : usable) path.interfaces.push_back(name);
  const auto routed =
      defaultRouteInterfaces(slurp("/proc/net/route"), slurp("/proc/net/ipv6_route"));
  const bool out = std::any_of(routed.begin(), routed.end(), [&](const std::string& n) {
    return std::find(path.interfaces.begin(), path.interfaces.end(), n) != path.interfaces.end();
  });
  path.status = out ? NetworkPath::Status::satisfied : NetworkPath::Status::unsatisfied;
  return path;
}

void NetlinkPathMonitor::start(std::function<void(const NetworkPath&)> onPath) {
  if (watcher_.running()) return;
  UniqueFd sock(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
  if (sock) {
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                     RTMGRP_IPV6_ROUTE;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) sock.reset();
  }
  sock_ = std::move(sock);
  // The first report at once; without a netlink socket it is all there is. Afterwards the
  // messages only say that something changed: the path is read afresh once they settle.
  watcher_.start(
      sock_.get(), "ql.network",
      [this, onPath = std::move(onPath)](bool readable) -> std::optional<int> {
        if (!readable) {
          onPath(current());
          return -1;
        }
        char buf[8192];
        while (::recv(sock_.get(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        return kSettleMs;
      },
      0);
}

NetlinkPathMonitor::~NetlinkPathMonitor() { watcher_.stop(); }

}  // namespace quillo
