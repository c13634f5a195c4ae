#pragma once
// The one check for a relay host, wherever one is stored, dialled, printed or built into an
// address: a DNS name, a dotted IPv4 address or a bracketed IPv6 address, with an optional port
// (1 to 65535), and nothing else. Anything that would end or bend a URL's authority (slashes,
// "@", "?", "#", quotes, spaces...) fails it.
#include <string_view>

namespace quillo {

bool isValidHost(std::string_view host);
// A valid host that names this machine, with a port: "127.0.0.1:8787", "localhost:8787",
// "[::1]:8787". Such a relay (development and tests) is spoken to without TLS.
bool isLoopbackHost(std::string_view host);

}  // namespace quillo
