#pragma once
// The local control interface's requests: one line of text, "VERB [ARGUMENT]", answered with one
// line of JSON, {"ok":true,...} or {"ok":false,"error":"..."}. The verbs are the admission
// operations a user would otherwise reach in the window.
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/executor.hpp"
#include "service/admission.hpp"
#include "service/relay_choice.hpp"
#include "service/sessions.hpp"
#include "state/store.hpp"

namespace quillo {

struct ControlRequest {
  enum class Verb {
    allow,
    block,
    forget,
    phones,
    newKey,
    pair,
    relay,
    relayDeploy,
    relayUse,
    relayShared
  };
  Verb verb;
  // A four-digit code or a device id (allow, block), a device id (forget), the API token
  // (relayDeploy), the typed address (relayUse).
  std::string arg;
};

// The request in a line, or nothing with the reason in error.
std::optional<ControlRequest> parseControlLine(std::string_view line, std::string& error);

// Cuts a byte stream into lines of at most max bytes (without the line feed).
class LineBuffer {
 public:
  explicit LineBuffer(size_t max) : max_(max) {}
  // Adds received bytes. False once a line has grown past the limit: the peer is cut off.
  bool push(std::string_view bytes);
  // The next complete line, if there is one.
  std::optional<std::string> next();

 private:
  size_t max_;
  std::string buf_;
  size_t cur_ = 0;  // bytes of the line being received
  bool over_ = false;
};

// A four-digit pairing code, as a phone shows it.
bool isPairingCode(std::string_view s);

// Answers the requests; lives on the server queue.
class ControlRequests {
 public:
  struct Deps {
    Executor& q;
    Store& store;
    Admission& admission;
    Sessions& sessions;
    std::function<std::string()> pairURL;
    // Replaces the pairing key; done runs on q once the new key is in use.
    std::function<void(std::function<void()> done)> newKey;
    // The relay setup (none: not offered) and the relay link's state as the user sees it.
    std::function<RelayChoice*()> relays = [] { return nullptr; };
    std::function<std::string()> link = [] { return std::string(); };
  };
  explicit ControlRequests(Deps deps) : d_(std::move(deps)) {}

  // reply is called once, on q: at once or (a new key) once the work is done; for a relay setup
  // on the setup queue, after progress has been called with each status line on the way.
  void answer(const ControlRequest& request, std::function<void(nlohmann::json)> reply,
              std::function<void(nlohmann::json)> progress = {});

 private:
  void answerRelay(const ControlRequest& request, std::function<void(nlohmann::json)> reply,
                   std::function<void(nlohmann::json)> progress);
  Deps d_;
};

}  // namespace quillo
