#pragma once
// The two ways to a relay other than the shared one, as the window and the command line start
// them: a relay of the user's own, put on their Cloudflare account, or an existing relay at a
// typed address. One setup runs at a time; the slow work (HTTP requests, probes seconds apart) runs
// on the setup queue. The user is shown the setup's state through the report (busy, status text);
// the caller also hears each status and the outcome through its own callbacks. On success the
// server moves to the new host.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "base/executor.hpp"
#include "relay/relay_setup.hpp"
#include "service/service_report.hpp"

namespace quillo {

class RelayChoice {
 public:
  struct Deps {
    Executor& work;  // the setup queue
    ServiceReport& report;
    // Moves the service to host (Server::useRelay).
    std::function<void(const std::string& host)> useRelay;
    // Puts up the user's own relay and returns its host; throws RelaySetup::Failure.
    std::function<std::string(const std::string& token, const RelaySetup::Progress& progress,
                              const RelaySetup::Cancel& cancel)>
        deploy;
    // Whether a relay of ours answers at host.
    std::function<bool(const std::string& host, const RelaySetup::Cancel& cancel)> answers;
  };
  // The setup with Cloudflare's API (or the one the environment names) and worker file.
  static Deps cloudflare(Executor& work, ServiceReport& report,
                         std::function<void(const std::string&)> useRelay,
                         RelaySetup::Endpoints endpoints, std::filesystem::path worker);

  using Status = std::function<void(const std::string& text)>;
  // ok, and the final status text ("DONE…" or "✗ " + the reason).
  using Done = std::function<void(bool ok, const std::string& status)>;

  explicit RelayChoice(Deps deps);
  ~RelayChoice();  // calls off a running setup
  RelayChoice(const RelayChoice&) = delete;
  RelayChoice& operator=(const RelayChoice&) = delete;

  // Any thread. Both return false and do nothing else while a setup runs (useAddress first
  // reports a text that is no address). status and done are called on the setup queue, or at
  // once from here for an address refused before any work.
  bool makeOwnRelay(std::string token, Status status = {}, Done done = {});
  bool useAddress(const std::string& text, Status status = {}, Done done = {});
  // The shared relay; no setup may be running.
  bool useShared();

  bool busy() const;
  // Ends waits and requests of a running setup (the service is stopping).
  void cancel();

 private:
  struct Shared;
  bool claim();
  std::shared_ptr<Shared> s_;
};

}  // namespace quillo
