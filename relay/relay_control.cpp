#include "relay/relay_control.hpp"

#include <nlohmann/json.hpp>
#include <optional>

#include "base/fields.hpp"

namespace quillo {
namespace {
using nlohmann::json;

// A phone id from a JSON number (fractions are cut off); nullopt outside 1..255 or for anything
// that is not a number. Booleans are not numbers here.
std::optional<uint8_t> phoneId(const json& v) {
  const auto n = integer(v);
  return n && *n >= 1 && *n <= 255 ? std::optional<uint8_t>(static_cast<uint8_t>(*n))
                                   : std::nullopt;
}
}  // namespace

Control parseControl(std::string_view text) {
  if (text == "pong") return CtlPong{};
  json j = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return CtlIgnored{};  // also what a parse failure yields (discarded)
  auto t = j.find("t");
  if (t == j.end() || !t->is_string()) return CtlIgnored{};
  const auto& kind = t->get_ref<const std::string&>();

  if (kind == "_phone") {
    auto id = j.find("id");
    if (id == j.end()) return CtlIgnored{};
    auto n = phoneId(*id);
    if (!n) return CtlIgnored{};
    auto on = j.find("on");
    return CtlPhone{*n, on != j.end() && on->is_boolean() && on->get<bool>()};
  }
  if (kind == "_phones") {
    CtlPhones out;
    auto ids = j.find("ids");
    if (ids == j.end() || !ids->is_array()) return out;
    for (const auto& v : *ids)
      if (!v.is_number()) return CtlPhones{};  // one non-number spoils the list
    for (const auto& v : *ids)
      if (auto n = phoneId(v)) out.ids.push_back(*n);
    return out;
  }
  return CtlIgnored{};
}

}  // namespace quillo
