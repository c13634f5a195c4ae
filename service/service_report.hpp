#pragma once
// What the phone service has to tell the user, on top of what commands report. The app implements
// it by writing its model; callable from any thread.
#include <optional>
#include <string>
#include <vector>

#include "control/report.hpp"
#include "platform/pending_phone.hpp"
#include "state/store.hpp"

namespace quillo {

// Volume and brightness as the status poll last read them.
struct OutputStatus {
  std::optional<int> volume;
  bool muted = false;
  std::string outputName;
  std::optional<int> brightness;
};

class ServiceReport : public Report {
 public:
  // The relay link's state ("CONNECTING", "CONNECTED", "OFFLINE"...); with keepConnected a shown
  // "CONNECTED" stays as it is.
  virtual void link(const std::string& cloud, bool keepConnected) = 0;
  // The relay's ping round trip; none while the link is down.
  virtual void linkRTT(std::optional<int> ms) = 0;
  // Names of the linked phones; with none, the phone round trip is forgotten too.
  virtual void phones(std::vector<std::string> names) = 0;
  virtual void pending(std::vector<PendingPhone> list) = 0;
  virtual void devices(std::vector<Store::Device> list) = 0;
  virtual void relayHost(const std::string& host) = 0;
  virtual void pairURL(const std::string& url) = 0;
  virtual void output(const OutputStatus& status) = 0;
  // The relay setup: whether one runs, and its latest status text.
  virtual void setup(bool busy, const std::string& status) {}
};

}  // namespace quillo
