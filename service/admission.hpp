#pragma once
// Which phones may control this computer: knocks and the codes they show, allow, block and
// forget. Lives on the server queue.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.hpp"
#include "platform/attention.hpp"
#include "platform/pending_phone.hpp"
#include "service/service_report.hpp"
#include "service/sessions.hpp"
#include "state/store.hpp"

namespace quillo {

class Admission {
 public:
  struct Deps {
    Executor& q;     // the server queue
    Executor& main;  // where the user's attention is asked for
    Store& store;
    ServiceReport& report;
    Attention& attention;
    Sessions& sessions;
  };
  explicit Admission(Deps deps);

  // A phone with a device id said "hello".
  void knock(Session& s);
  void allow(const std::string& dev);
  void block(const std::string& dev);
  void forget(const std::string& dev);
  // Drops requests older than the time a code stays valid.
  void expire(WallTime now);

  bool isBlocked(const std::string& dev) const;
  bool isAllowed(const std::string& dev) const;
  const std::map<std::string, PendingPhone>& pending() const { return pending_; }
  // The waiting phones, first knock first.
  std::vector<PendingPhone> pendingList() const;
  // Shows the allowed phones.
  void publishDevices();

 private:
  void publishPending();

  Executor& q_;
  Executor& main_;
  Store& store_;
  ServiceReport& report_;
  Attention& attention_;
  Sessions& sessions_;
  std::map<std::string, PendingPhone> pending_;
  std::map<std::string, SteadyTime> blocked_;
  std::optional<SteadyTime> lastBell_;
};

}  // namespace quillo
