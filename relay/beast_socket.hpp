#pragma once
// The real WebSocket behind the relay link: Boost.Beast on an Asio io_context, TLS through
// OpenSSL with the system's CA store, SNI and host-name checks for wss://, plain TCP for ws://
// (the local relay on loopback).
#include <boost/asio/io_context.hpp>
#include <string>

#include "base/executor.hpp"
#include "relay/ws_socket.hpp"

namespace quillo {

struct BeastOptions {
  // Whole dial (name look-up, TCP, TLS, upgrade) and the closing handshake.
  Duration dialTimeout = seconds(15.0);
  // Largest message read whole; a larger one ends the socket.
  size_t maxMessage = size_t{8} << 20;
  // PEM certificates trusted besides the system's store (tests with their own authority).
  std::string extraCA;
};

// Sockets whose I/O runs on io and whose reports are posted onto q. The TLS context is made once
// and shared by every socket of the factory.
WsFactory beastSockets(boost::asio::io_context& io, Executor& q, BeastOptions options = {});

}  // namespace quillo
