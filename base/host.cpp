#include "base/host.hpp"

#include <cstdint>

namespace quillo {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool validPort(std::string_view p) {
  if (p.empty() || p.size() > 5) return false;
  uint32_t n = 0;
  for (char c : p) {
    if (!isDigit(c)) return false;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  return n >= 1 && n <= 65535;
}

// Letters, digits and inner hyphens per label, 1 to 63 characters; 253 in all.
bool validName(std::string_view name) {
  if (name.empty() || name.size() > 253) return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    std::string_view label = name.substr(start, dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    for (char c : label)
      if (!isAlnum(c) && c != '-') return false;
    start = dot + 1;
  }
  return true;
}

bool validIPv6(std::string_view a) {
  if (a.size() < 2 || a.size() > 45) return false;
  int colons = 0;
  for (char c : a) {
    const bool hex = isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (c == ':')
      ++colons;
    else if (!hex && c != '.')
      return false;
  }
  return colons >= 2;
}

// Splits "name:port" or "[v6]:port"; false when the shape is wrong.
bool split(std::string_view host, std::string_view& name, std::string_view& port, bool& v6) {
  v6 = !host.empty() && host.front() == '[';
  if (v6) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? rest : rest.substr(1);
    return rest.empty() || !port.empty();
  }
  const size_t colon = host.find(':');
  name = host.substr(0, colon);
  port = colon == std::string_view::npos ? std::string_view() : host.substr(colon + 1);
  return colon == std::string_view::npos || !port.empty();
}

}  // namespace

bool isValidHost(std::string_view host) {
  std::string_view name, port;
  bool v6 = false;
  if (!split(host, name, port, v6)) return false;
  if (!port.empty() && !validPort(port)) return false;
  return v6 ? validIPv6(name) : validName(name);
}

bool isLoopbackHost(std::string_view host) {
  std::string_view name, port;
  bool v6 = false;
  if (!isValidHost(host) || !split(host, name, port, v6) || port.empty()) return false;
  if (v6) return name == "::1";
  if (name == "localhost") return true;
  // 127.0.0.0/8 in dotted form.
  if (name.rfind("127.", 0) != 0) return false;
  int dots = 0;
  for (char c : name) {
    if (c == '.')
      ++dots;
    else if (!isDigit(c))
      return false;
  }
  return dots == 3;
}

}  // namespace quillo
