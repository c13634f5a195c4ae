#pragma once
// One client WebSocket as the relay link needs it: open, the peer's close code, a transport
// failure, the HTTP status of a refused upgrade, one message at a time in, queued messages out.
// Every handler runs on the owner's queue. Reports already under way when the owner cancels may
// still arrive: owners tag their handlers (a generation) and ignore what is no longer theirs.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "relay/seal.hpp"

namespace quillo {

struct WsMessage {
  bool binary = false;
  Bytes data;  // text messages as their UTF-8 bytes
};

class WsSocket {
 public:
  virtual ~WsSocket() = default;

  // Set before connect().
  std::function<void()> onOpen;
  // The peer closed with this code (1005 when its close frame carried none).
  std::function<void(int code)> onClosed;
  // The socket could not be opened: status is the HTTP status of a refused upgrade (0 when the
  // failure came earlier), error the reason ("" when there is none).
  std::function<void(int status, const std::string& error)> onEnded;

  virtual void connect(const std::string& url) = 0;
  // The next message, or an error text. One receive at a time; one asked before the socket is
  // open waits for it.
  using Received = std::function<void(WsMessage msg, const std::string& error)>;
  virtual void receive(Received done) = 0;
  // Queues one message; done gets "" once it was written, or the error. Sends made before the
  // socket is open wait for it.
  using Sent = std::function<void(const std::string& error)>;
  virtual void send(bool binary, Bytes data, Sent done) = 0;
  // Says goodbye with code (when open) and lets go of everything; nothing new is reported.
  virtual void cancel(int code) = 0;
};

using WsFactory = std::function<std::shared_ptr<WsSocket>()>;

}  // namespace quillo
