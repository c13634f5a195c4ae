#include "base/fields.hpp"

#include <charconv>
#include <cmath>

namespace quillo {
using json = nlohmann::json;

const json& field(const json& msg, std::string_view key) {
  static const json missing;
  if (!msg.is_object()) return missing;
  auto it = msg.find(key);
  return it == msg.end() ? missing : *it;
}

namespace {

// The whole string as a decimal floating-point literal: an optional sign, digits with an
// optional point, an optional exponent. No spaces, no hexadecimal, no "inf" or "nan".
std::optional<double> parseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);  // from_chars takes only '-'
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty() || s.front() == '+') return std::nullopt;
  for (char c : s)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E'))
      return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return d;
}

}  // namespace

double num(const json& v) {
  std::optional<double> d;
  if (v.is_number())
    d = v.get<double>();
  else if (v.is_string())
    d = parseDecimal(v.get_ref<const std::string&>());
  return d && std::isfinite(*d) ? *d : 0;
}

std::optional<std::string> str(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<int64_t> integer(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) return std::nullopt;
    // 2^63 is exactly representable; anything at or beyond it is pinned to the end of the range.
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(std::trunc(d));
  }
  return std::nullopt;
}

std::optional<double> real(const json& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::optional<std::vector<std::string>> strings(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace quillo
