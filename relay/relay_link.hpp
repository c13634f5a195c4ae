#pragma once
// The computer's end of the relay as the server sees it: one supervised link that reports phones
// joining and leaving, delivers opened payloads and seals what it is given. Every call and every
// callback happens on the owner's queue.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "relay/seal.hpp"

namespace quillo {

class RelayLink {
 public:
  virtual ~RelayLink() = default;

  std::function<void(uint8_t id, bool on)> onPhone;
  std::function<void(const std::vector<uint8_t>& ids)> onPhones;
  std::function<void(uint8_t id, const Bytes& payload)> onMessage;
  std::function<void(bool up)> onState;
  // What the user is shown of the link: its state ("CONNECTING", "CONNECTED", "OFFLINE"...; with
  // keepConnected a shown "CONNECTED" stays) and the relay's ping round trip.
  std::function<void(const std::string& cloud, bool keepConnected)> onCloud;
  std::function<void(std::optional<int> ms)> onCloudRTT;

  // First dial at once, then the one-second supervision tick.
  virtual void start() = 0;
  // Drops the current socket (if any) and dials again soon; reason goes to the log.
  virtual void redial(const std::string& reason) = 0;
  // Derives the key again from the stored pairing key.
  virtual void rekey() = 0;
  // Seals payload for phone id; dropped silently while the link is down.
  virtual void send(uint8_t id, const Bytes& payload) = 0;
  // The owner dropped a message as a replay: counted and logged with the link's own drops.
  virtual void replayed() = 0;
};

}  // namespace quillo
