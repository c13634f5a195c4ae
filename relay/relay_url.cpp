#include "relay/relay_url.hpp"

#include <cctype>

namespace quillo {
namespace {
// Query values are percent-encoded: stored values normally need none, a hand-edited file might.
std::string escape(std::string_view v) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string macURL(std::string_view host, std::string_view room, std::string_view secret) {
  std::string url = isLoopbackHost(host) ? "ws://" : "wss://";
  url.append(host).append("/ws/mac?r=").append(escape(room)).append("&m=").append(escape(secret));
  return url;
}

std::string pairURL(std::string_view host, std::string_view room, std::string_view token) {
  std::string url = isLoopbackHost(host) ? "http://" : "https://";
  // The key rides in the fragment, which browsers never send: the relay never sees it.
  url.append(host).append("/?r=").append(room).append("#k=").append(token);
  return url;
}

}  // namespace quillo
