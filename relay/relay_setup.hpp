#pragma once
// A relay of the user's own: uploads the relay worker to their Cloudflare account through the
// Cloudflare API, turns on its workers.dev address and waits until it answers; and checks that a
// relay of ours answers at a typed address. Everything here blocks (HTTP requests, probe waits):
// call it from a queue of its own, never one that serves sockets. The API token is only ever held
// in memory for the call; it is never logged.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillo::RelaySetup {

// Dashboard pages: a new account, and a new API token with the one permission the upload needs.
inline constexpr const char* kSignUp = "https://dash.cloudflare.com/sign-up/workers-and-pages";
inline constexpr const char* kTokenPage =
    "https://dash.cloudflare.com/profile/"
    "api-tokens?permissionGroupKeys=%5B%7B%22key%22%3A%22workers_scripts%22%2C%22type%22%3A%"
    "22edit%22%7D%5D&accountId=%2A&zoneId=all&name=Quillo%20relay";

inline constexpr const char* kScriptName = "quillo";
inline constexpr size_t kMinTokenLength = 21;
inline constexpr int kSubdomainAttempts = 6;
// What a relay of ours shows on its front page.
inline constexpr std::string_view kMarker = "VOVAZU.VIZ";

// A setup that did not work; what() is the text shown to the user.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the API and the new relay's address live. Tests and users behind a proxy of the API
// replace them through the environment.
struct Endpoints {
  std::string apiBase = "https://api.cloudflare.com";  // "/client/v4" follows
  std::string workersDomain = "workers.dev";
  // QUILLO_CLOUDFLARE_API replaces apiBase; QUILLO_WORKERS_DOMAIN replaces workersDomain.
  static Endpoints fromEnvironment();
  // "quillo." + subdomain + "." + workersDomain. A loopback workers domain with a port (a local
  // runtime, which serves one worker per port) is the host itself.
  std::string workerHost(const std::string& subdomain) const;
};

// Lets a running setup be called off (the service is stopping): waits end at once and requests in
// flight are aborted.
class Cancel {
 public:
  void cancel();
  bool cancelled() const;
  // Waits d; false when cancelled before or during the wait.
  bool wait(std::chrono::milliseconds d) const;

 private:
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
};

struct Deploy {
  Endpoints endpoints;
  std::filesystem::path worker;  // resources/relay/worker.js
  std::chrono::milliseconds probeEvery{3000};
  int probes = 40;
  const Cancel* cancel = nullptr;
};

using Progress = std::function<void(const std::string& status)>;

// Puts the relay on the account the token reaches and returns its host, whether or not it answered
// within the probes. Throws Failure.
std::string deploy(const Deploy& d, std::string token, const Progress& progress);

// One API request (path below "/client/v4"): the response's "result" (null when it has none), or
// Failure with Cloudflare's reason. json, when given, is the body; otherwise body with type.
nlohmann::json api(const Endpoints& e, const std::string& token, const std::string& method,
                   const std::string& path, const nlohmann::ordered_json* json = nullptr,
                   const std::string* body = nullptr, const std::string& type = "",
                   const Cancel* cancel = nullptr);

struct Multipart {
  std::string body;
  std::string type;  // "multipart/form-data; boundary=..."
};
// The upload: the metadata part and the script as one module. boundary: "ql-" + a fresh UUID when
// empty.
Multipart multipart(const nlohmann::ordered_json& metadata, std::string_view script,
                    std::string boundary = "");
// The upload's metadata; the Durable Object class is declared only for a script that is new.
nlohmann::ordered_json metadata(bool scriptExists);

// "ql-" and 8 characters from a 32-letter alphabet without look-alikes.
std::string newSubdomainName();

// True when a relay of ours answers at host: GET / gives 200 with the marker in the body. HTTPS,
// or plain HTTP for a loopback host with a port; 8 s at most.
bool answers(const std::string& host, const Cancel* cancel = nullptr);

// The host in what a user typed ("HTTPS://Relay.Example.com/path?x" -> "relay.example.com"), or
// none. A loopback host with a port ("127.0.0.1:8787") names the local relay and is kept.
std::optional<std::string> cleanHost(std::string_view text);

}  // namespace quillo::RelaySetup
