#pragma once
// Addresses built from the relay host. A loopback host with a port (the local relay used for
// development and tests) is spoken to without TLS: ws:// and http:// instead of wss:// and
// https://.
#include <string>
#include <string_view>

#include "base/host.hpp"

namespace quillo {

// wss://host/ws/mac?r=room&m=secret
std::string macURL(std::string_view host, std::string_view room, std::string_view secret);
// https://host/?r=room#k=token: the pairing address shown as QR code.
std::string pairURL(std::string_view host, std::string_view room, std::string_view token);

}  // namespace quillo
