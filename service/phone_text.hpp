#pragma once
// The small text rules of the phone conversation: names and device ids.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// The name a phone gives in "hello": its first 30 characters, upper-cased, control characters
// replaced; "PHONE" without one.
std::string phoneName(const nlohmann::json& msg);
// A device id: 16 to 64 characters, each a Unicode letter or decimal digit.
bool validDeviceId(std::string_view dev);
// The last n characters of s (code points), for the short form of a device id in the log.
std::string lastChars(std::string_view s, size_t n);

}  // namespace quillo
