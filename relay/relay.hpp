#pragma once
// The computer's end of the relay: one supervised WebSocket into our room. A one-second tick
// dials, notices a dial that never answers and a link that fell silent, and pings; every drop
// waits a growing back-off before the next dial. Binary messages are sealed frames for and from
// phones, text messages are the relay's own notes.
//
// Every field lives on q. Completions of a socket carry the generation they were started with and
// are ignored once gen has moved on, so a dropped socket can never touch its successor.
#include <memory>
#include <optional>
#include <string>

#include "relay/relay_link.hpp"
#include "relay/replay_guard.hpp"
#include "relay/seal.hpp"
#include "relay/ws_socket.hpp"

namespace quillo {

class Store;

class Relay final : public RelayLink, public std::enable_shared_from_this<Relay> {
 public:
  static std::shared_ptr<Relay> create(Executor& q, Store& store, WsFactory factory);
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;
  ~Relay() override;

  // Called on q after the relay refused our room and a new room and credential were saved: the
  // owner shows the new pairing address and rewrites the developer pairing file.
  std::function<void()> onRoomChanged;

  void start() override;
  void redial(const std::string& reason) override;
  void rekey() override;
  void replayed() override;
  // On q only.
  void send(uint8_t id, const Bytes& payload) override;

  // For tests and tools, on q.
  bool isUp() const { return up; }
  int pendingSends() const { return pending; }
  double backoffSeconds() const { return backoff; }

 private:
  Relay(Executor& q, Store& store, WsFactory factory);

  void connect(const std::string& reason);
  void tick();
  void markUp();
  void drop(const std::string& reason, std::optional<double> retryIn = std::nullopt);
  void sendPing();
  void sendVerifier();
  void receive(long g);
  void opened(long g);
  void closed(long g, int code);
  void ended(long g, int status, const std::string& error);
  void refused();
  void control(std::string_view text);
  void raw(Bytes bytes);
  void frame(const Bytes& data);
  void setCloud(const char* cloud, bool keepConnected = false);

  Executor& q;
  Store& store;
  WsFactory factory;

  std::shared_ptr<WsSocket> task;  // the one current socket; none while waiting to dial
  long gen = 0;                    // moves on every dial and every drop
  bool up = false;                 // the current socket has proved itself
  Sealer sealer;                   // holds the key derived from the pairing key
  std::string verifier;            // what the relay checks phones' join tokens against
  TimerPtr timer;                  // the one-second supervision tick
  SteadyTime dialAt;
  SteadyTime nextDial;
  double backoff = 1.0;
  SteadyTime lastRx;
  SteadyTime lastSendDone;
  int pending = 0;  // binary sends handed to the socket and not yet completed
  SteadyTime pingAt;
  bool pingOut = false;
  KeyNotices badKeyNote;
  NonceCache nonces;  // of frames that opened under the current key
  ReplayLog replays;
};

}  // namespace quillo
