#pragma once
// Reading fields of JSON that comes from outside (phones, the relay, the service's own socket).
// Peers send whatever they send: each reader takes only the type it names and treats everything
// else as missing. One integer rule everywhere: a number, its fraction cut off.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// The field, or null when it is missing (or msg is not an object).
const nlohmann::json& field(const nlohmann::json& msg, std::string_view key);

// A number as is, a string holding a whole decimal number ("5", "-2.5e3") parsed; anything else,
// and anything not finite, is 0.
double num(const nlohmann::json& v);
// Only a string.
std::optional<std::string> str(const nlohmann::json& v);
// Only a number, truncated toward zero and kept within 64 bits.
std::optional<int64_t> integer(const nlohmann::json& v);
// Only a number (a numeric string does not count).
std::optional<double> real(const nlohmann::json& v);
// Only an array whose entries are all strings.
std::optional<std::vector<std::string>> strings(const nlohmann::json& v);

}  // namespace quillo
